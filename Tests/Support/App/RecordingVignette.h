#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Sources/Indicators/Vignette/VignetteDisplay.h"

namespace testsupport {

// A vignette that writes each call it gets as a line: "show(0.43, lock=0.43)",
// "show(1.00, locked, lock=1.00)", "show(0.00)", "fade(8)", "hide", "finishFade".
class RecordingVignette final : public murmel::VignetteDisplay {
 public:
  // Each line goes here as well as into calls().
  std::function<void(const std::string&)> onCall;

  void show(float progress, std::optional<bool> locked, std::optional<float> lockProgress) override;
  void hide() override { record("hide"); }
  void beginSlowFade(double duration, std::function<void()> completion) override;
  void finishFade() override { record("finishFade"); }

  const std::vector<std::string>& calls() const { return calls_; }
  float lastProgress() const { return lastProgress_; }
  std::optional<float> lastLockProgress() const { return lastLockProgress_; }

 private:
  void record(const std::string& line);
  std::vector<std::string> calls_;
  float lastProgress_ = 0;
  std::optional<float> lastLockProgress_;
};

}  // namespace testsupport

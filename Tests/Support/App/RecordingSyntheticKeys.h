#pragma once

#include <set>
#include <utility>
#include <vector>

#include "Platform/Input/SyntheticKeys.h"
#include "Platform/MainLoop/MainLoop.h"

namespace testsupport {

// Synthetic keys that are only written down, with the loop's time of each post. A key can be
// made to have no keycode, or every event to fail as without a display.
class RecordingSyntheticKeys final : public platform::SyntheticKeys {
 public:
  explicit RecordingSyntheticKeys(platform::MainLoop& loop) : loop_(loop) {}

  std::optional<platform::SyntheticKeyEvent> createEvent(platform::SyntheticKey key,
                                                         bool down) override;
  void post(const platform::SyntheticKeyEvent& event) override;

  void failAll(bool fail) { failAll_ = fail; }
  void failKey(platform::SyntheticKey key) { missingKeys_.insert(key); }
  // Fails the nth event made from now on (0 for the next one).
  void failEventNumber(int n) { failAt_ = created_ + n; }

  // (event, time posted)
  const std::vector<std::pair<platform::SyntheticKeyEvent, double>>& posted() const {
    return posted_;
  }
  int createdCount() const { return created_; }

 private:
  platform::MainLoop& loop_;
  bool failAll_ = false;
  std::set<platform::SyntheticKey> missingKeys_;
  int failAt_ = -1;
  int created_ = 0;
  std::vector<std::pair<platform::SyntheticKeyEvent, double>> posted_;
};

}  // namespace testsupport

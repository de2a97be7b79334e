#pragma once

#include <memory>

#include "Platform/Desktop/Display/X11Display.h"
#include "Platform/Input/SyntheticKeys.h"

namespace platform {

// Synthetic keys through the XTest extension: the keys' symbols looked up in the server's keymap.
// Without a display (a null connection) or without XTest, no event can be made.
class XTestSyntheticKeys final : public SyntheticKeys {
 public:
  explicit XTestSyntheticKeys(std::shared_ptr<X11Display> display);

  std::optional<SyntheticKeyEvent> createEvent(SyntheticKey key, bool down) override;
  void post(const SyntheticKeyEvent& event) override;

 private:
  std::shared_ptr<X11Display> display_;
  bool hasXTest_ = false;
};

}  // namespace platform

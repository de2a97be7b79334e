#pragma once

#include "Platform/Input/SyntheticKeys.h"
#include "Platform/MainLoop/MainLoop.h"
#include "Platform/MainLoop/Task.h"

namespace platform {

// Presses Ctrl+V on the user's behalf: Control down, V down, V up, Control up, 0.02 s apart. The
// pauses are waits of the main loop, which keeps running meanwhile (the paste target fetches the
// clipboard from us while we wait).
class KeyEventPoster {
 public:
  static constexpr double pauseBetweenEvents = 0.02;

  KeyEventPoster(SyntheticKeys& keys, MainLoop& loop) : keys_(keys), loop_(loop) {}

  // True when all four events were made and posted; false (with the line of the first event that
  // could not be made, and nothing posted) otherwise. True says nothing about whether the focused
  // program pasted anything.
  Task<bool> postPaste();

 private:
  SyntheticKeys& keys_;
  MainLoop& loop_;
};

}  // namespace platform

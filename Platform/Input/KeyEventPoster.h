#pragma once

#include "Platform/Input/SyntheticKeys.h"
#include "Platform/MainLoop/MainLoop.h"
#include "Platform/MainLoop/Task.h"

namespace platform {

// The keys that paste in the focused window: Ctrl+V in most programs; in terminals, where Ctrl+V
// is a key of its own for the program running there, Ctrl+Shift+V, or Shift+Insert where that is
// the terminal's only paste key (it pastes the primary selection).
enum class PasteShortcut { ctrlV, ctrlShiftV, shiftInsert };

// As people write it: "Ctrl+V", "Ctrl+Shift+V", "Shift+Insert".
const char* shortcutName(PasteShortcut shortcut);

// Presses a paste shortcut on the user's behalf: its modifiers down, its key down and up, the
// modifiers up in reverse order, 0.02 s apart (Ctrl+V: Control down, V down, V up, Control up).
// The pauses are waits of the main loop, which keeps running meanwhile (the paste target fetches
// the clipboard from us while we wait).
class KeyEventPoster {
 public:
  static constexpr double pauseBetweenEvents = 0.02;

  KeyEventPoster(SyntheticKeys& keys, MainLoop& loop) : keys_(keys), loop_(loop) {}

  // True when all its events were made and posted; false (with the line of the first event that
  // could not be made, and nothing posted) otherwise. True says nothing about whether the focused
  // program pasted anything.
  Task<bool> postPaste(PasteShortcut shortcut = PasteShortcut::ctrlV);

 private:
  SyntheticKeys& keys_;
  MainLoop& loop_;
};

}  // namespace platform

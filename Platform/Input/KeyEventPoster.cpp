/*
 * Builds the press and release sequence of a paste shortcut and makes every synthetic key event
 * before posting any of them. It then posts them one by one, with a main-loop pause before each
 * after the first, and logs the outcome. eventsOf mirrors the list from keysOf, so modifiers go
 * down first and come up last.
 */
#include "Platform/Input/KeyEventPoster.h"

#include <string>
#include <vector>

#include "Platform/Desktop/Logging/ConsoleLog.h"
#include "Platform/MainLoop/Await.h"

namespace platform {

namespace {

// The shortcut's keys, modifiers first.
std::vector<SyntheticKey> keysOf(PasteShortcut shortcut) {
  // Ctrl+V's case breaks to the return after the switch, so Ctrl+V is also what any unnamed value
  // gives; keyName and shortcutName end the same way with V and "Ctrl+V".
  switch (shortcut) {
    case PasteShortcut::ctrlV:
      break;
    case PasteShortcut::ctrlShiftV:
      return {SyntheticKey::control, SyntheticKey::shift, SyntheticKey::v};
    case PasteShortcut::shiftInsert:
      return {SyntheticKey::shift, SyntheticKey::insert};
  }
  return {SyntheticKey::control, SyntheticKey::v};
}

const char* keyName(SyntheticKey key) {
  switch (key) {
    case SyntheticKey::control:
      return "Control";
    case SyntheticKey::shift:
      return "Shift";
    case SyntheticKey::insert:
      return "Insert";
    case SyntheticKey::v:
      break;
  }
  return "V";
}

struct PasteEvent {
  SyntheticKey key;
  bool down;
};

// Each key down in order, then each key up in reverse order.
std::vector<PasteEvent> eventsOf(PasteShortcut shortcut) {
  std::vector<SyntheticKey> keys = keysOf(shortcut);
  std::vector<PasteEvent> events;
  for (SyntheticKey key : keys) events.push_back({key, true});
  // Walking the list backwards releases in reverse: Ctrl+Shift+V gives Control, Shift and V down,
  // then V, Shift and Control up, six events in all.
  for (auto key = keys.rbegin(); key != keys.rend(); ++key) events.push_back({*key, false});
  return events;
}

}  // namespace

const char* shortcutName(PasteShortcut shortcut) {
  switch (shortcut) {
    case PasteShortcut::ctrlV:
      break;
    case PasteShortcut::ctrlShiftV:
      return "Ctrl+Shift+V";
    case PasteShortcut::shiftInsert:
      return "Shift+Insert";
  }
  return "Ctrl+V";
}

Task<bool> KeyEventPoster::postPaste(PasteShortcut shortcut) {
  const std::string name = shortcutName(shortcut);
  ConsoleLog::out("⌨️  Simulating " + name + " paste...");
  // Every event is made before the first is posted, so that a failure never leaves a key held.
  std::vector<SyntheticKeyEvent> events;
  for (const PasteEvent& wanted : eventsOf(shortcut)) {
    auto event = keys_.createEvent(wanted.key, wanted.down);
    if (!event) {
      ConsoleLog::out(std::string("❌ Failed to create ") + keyName(wanted.key) +
                      (wanted.down ? " down" : " up") + " event");
      co_return false;
    }
    events.push_back(*event);
  }
  for (size_t i = 0; i < events.size(); ++i) {
    // There is no pause before the first event, so Ctrl+V's four events wait three times, 0.06 s
    // in all.
    if (i > 0) co_await after(loop_, pauseBetweenEvents);
    keys_.post(events[i]);
  }
  ConsoleLog::out("✅ " + name + " sequence posted (" + std::to_string(events.size()) + " events)");
  co_return true;
}

}  // namespace platform

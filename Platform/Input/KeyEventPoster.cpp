#include "Platform/Input/KeyEventPoster.h"

#include <array>
#include <vector>

#include "Platform/Desktop/Logging/ConsoleLog.h"
#include "Platform/MainLoop/Await.h"

namespace platform {

namespace {
struct PasteEvent {
  SyntheticKey key;
  bool down;
  const char* failure;
};
constexpr std::array<PasteEvent, 4> pasteEvents{{
    {SyntheticKey::control, true, "❌ Failed to create Control down event"},
    {SyntheticKey::v, true, "❌ Failed to create V down event"},
    {SyntheticKey::v, false, "❌ Failed to create V up event"},
    {SyntheticKey::control, false, "❌ Failed to create Control up event"},
}};
}  // namespace

Task<bool> KeyEventPoster::postPaste() {
  ConsoleLog::out("⌨️  Simulating Ctrl+V paste...");
  // Every event is made before the first is posted, so that a failure never leaves Control held.
  std::vector<SyntheticKeyEvent> events;
  for (const auto& wanted : pasteEvents) {
    auto event = keys_.createEvent(wanted.key, wanted.down);
    if (!event) {
      ConsoleLog::out(wanted.failure);
      co_return false;
    }
    events.push_back(*event);
  }
  for (size_t i = 0; i < events.size(); ++i) {
    if (i > 0) co_await after(loop_, pauseBetweenEvents);
    keys_.post(events[i]);
  }
  ConsoleLog::out("✅ Ctrl+V sequence posted (4 events)");
  co_return true;
}

}  // namespace platform

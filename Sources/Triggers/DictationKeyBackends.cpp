#include "Sources/Triggers/DictationKeyBackends.h"

#include "Platform/Desktop/ConsoleLog.h"

namespace murmel {

DictationKeyBackends::DictationKeyBackends(platform::MainLoop& loop,
                                           const platform::DictationKey& key)
    : grab_(loop, key),
      reader_(loop, key),
      // A key the X server shows can be grabbed without reading the input devices.
      access_(platform::InputDeviceAccess::Options{
          .folder = "/dev/input",
          .keyNeedsNoAccess = [this] { return grab_.canSeeKey(); },
          .show = {}}) {}

std::unique_ptr<DictationKeyBackends> DictationKeyBackends::forThisSession(
    platform::MainLoop& loop) {
  platform::DictationKeyChoice choice = platform::dictationKeyFromEnvironment();
  if (choice.problem) platform::ConsoleLog::err(*choice.problem);
  return std::make_unique<DictationKeyBackends>(loop, choice.key);
}

}  // namespace murmel

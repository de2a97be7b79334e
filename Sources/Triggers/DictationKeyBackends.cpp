/*
 * Builds the dictation key's three Linux backends from settings, and through forThisSession from
 * the environment. The evdev reader opens each node of the devices folder through an opener that
 * replays a named pipe as recorded events and otherwise opens the node as a keyboard that must
 * report the key. The access check treats a key the X11 grab can already see as needing no device
 * access.
 */
#include "Sources/Triggers/DictationKeyBackends.h"

#include <sys/stat.h>

#include <cstdlib>

#include "Platform/Desktop/Logging/ConsoleLog.h"
#include "Platform/Input/KeyEventSource.h"

namespace murmel {

namespace {

// keyCode is captured by value, so the returned opener does not depend on the settings it came
// from.
platform::EvdevKeyReader::Opener keyboardsAndRecordings(int keyCode) {
  return [keyCode](const std::filesystem::path& node) -> std::unique_ptr<platform::KeyEventSource> {
    struct stat status {};
    // A failed stat falls through to opening the node as a keyboard, so only an existing FIFO is
    // replayed.
    if (::stat(node.c_str(), &status) == 0 && S_ISFIFO(status.st_mode)) {
      return platform::RecordedEventSource::open(node);
    }
    return platform::openKeyboardReporting(node, keyCode);
  };
}

}  // namespace

// The lambda given to access_ reaches grab_ through this, so it is only valid while this object
// lives; grab_ is declared first and is built before access_.
DictationKeyBackends::DictationKeyBackends(platform::MainLoop& loop, platform::InputPoller& poller,
                                           const Settings& settings)
    : grab_(loop, poller, settings.key),
      reader_(loop, poller, settings.key,
              {.folder = settings.inputDevices, .open = keyboardsAndRecordings(settings.key.code)}),
      // A key the X server shows can be grabbed without reading the input devices.
      access_(platform::InputDeviceAccess::Options{
          .folder = settings.inputDevices,
          .keyNeedsNoAccess = [this] { return grab_.canSeeKey(); },
          .show = {},
          .session = settings.session}) {}

std::unique_ptr<DictationKeyBackends> DictationKeyBackends::forThisSession(
    platform::MainLoop& loop, platform::InputPoller& poller, platform::SessionType session) {
  platform::DictationKeyChoice choice = platform::dictationKeyFromEnvironment();
  if (choice.problem) platform::ConsoleLog::err("⚠️  " + *choice.problem);
  Settings settings{.key = choice.key, .session = session};
  // An unset or empty variable keeps the default folder from Settings.
  if (const char* devices = std::getenv("MURMEL_INPUT_DEVICES"); devices && *devices) {
    settings.inputDevices = devices;
  }
  return std::make_unique<DictationKeyBackends>(loop, poller, settings);
}

}  // namespace murmel

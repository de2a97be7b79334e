#pragma once

#include <filesystem>
#include <memory>

#include "Platform/Desktop/Display/SessionType.h"
#include "Platform/Input/DictationKey.h"
#include "Platform/Input/EvdevKeyReader.h"
#include "Platform/Input/InputDeviceAccess.h"
#include "Platform/Input/InputPoller.h"
#include "Platform/Input/X11KeyGrab.h"
#include "Sources/Triggers/MediaKeyMonitor.h"

namespace murmel {

// The dictation key's Linux backends for the running program: the X11 grab, the evdev reader and
// the input-device access, all for one key. In a Wayland session the X server sees only the keys
// typed into X11 windows, so the grab is never made there and the key is read from the input
// devices. Both read on the poller's thread. Lives as long as the monitor that uses it, and not
// longer than the poller.
class DictationKeyBackends final {
 public:
  struct Settings {
    platform::DictationKey key = platform::defaultDictationKey();
    platform::SessionType session = platform::SessionType::unknown;
    // Where the keyboards' event nodes are. A named pipe there is read as a recording of raw
    // kernel input events, as if a keyboard sent them.
    std::filesystem::path inputDevices = "/dev/input";
  };

  DictationKeyBackends(platform::MainLoop& loop, platform::InputPoller& poller,
                       const Settings& settings);
  DictationKeyBackends(const DictationKeyBackends&) = delete;
  DictationKeyBackends& operator=(const DictationKeyBackends&) = delete;

  // The key from MURMEL_DICTATION_KEY (else KEY_DICTATE), the devices from MURMEL_INPUT_DEVICES
  // (else /dev/input); a name that is no key is reported on standard error and the default key is
  // used.
  static std::unique_ptr<DictationKeyBackends> forThisSession(platform::MainLoop& loop,
                                                              platform::InputPoller& poller,
                                                              platform::SessionType session);

  MediaKeyMonitor::Backends backends() {
    return {.grab = grab_, .reader = reader_, .access = access_};
  }

 private:
  platform::X11KeyGrab grab_;
  platform::EvdevKeyReader reader_;
  platform::InputDeviceAccess access_;
};

}  // namespace murmel

#pragma once

#include <memory>

#include "Platform/Input/DictationKey.h"
#include "Platform/Input/EvdevKeyReader.h"
#include "Platform/Input/InputDeviceAccess.h"
#include "Platform/Input/X11KeyGrab.h"
#include "Sources/Triggers/MediaKeyMonitor.h"

namespace murmel {

// The dictation key's Linux backends for the running program: the X11 grab, the evdev reader and
// the input-device access, all for one key. Lives as long as the monitor that uses it.
class DictationKeyBackends final {
 public:
  DictationKeyBackends(platform::MainLoop& loop, const platform::DictationKey& key);
  DictationKeyBackends(const DictationKeyBackends&) = delete;
  DictationKeyBackends& operator=(const DictationKeyBackends&) = delete;

  // The key from MURMEL_DICTATION_KEY (else KEY_DICTATE); a name that is no key is reported on
  // standard error and the default key is used.
  static std::unique_ptr<DictationKeyBackends> forThisSession(platform::MainLoop& loop);

  MediaKeyMonitor::Backends backends() {
    return {.grab = grab_, .reader = reader_, .access = access_};
  }

 private:
  platform::X11KeyGrab grab_;
  platform::EvdevKeyReader reader_;
  platform::InputDeviceAccess access_;
};

}  // namespace murmel

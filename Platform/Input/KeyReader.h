#pragma once

#include <cstddef>
#include <functional>

#include "Platform/Input/KeyTransition.h"

namespace platform {

// Watches the dictation key on the keyboards without taking it from anyone: the key still reaches
// the focused program. Events arrive on the main thread.
class KeyReader {
 public:
  struct Status {
    size_t devices = 0;    // keyboards that report the key, open now
    bool hotplug = false;  // keyboards plugged in later are followed
  };
  struct Handlers {
    std::function<void(KeyTransition)> onKey;
    // How many keyboards that report the key are open, each time a keyboard with the key comes
    // or goes after start().
    std::function<void(size_t devices)> onDevicesChanged;
  };

  virtual ~KeyReader() = default;

  // Starts watching. It runs when it reads at least one keyboard or can follow new ones.
  virtual Status start(Handlers handlers) = 0;
  // Stops watching. Events not yet delivered are dropped. Harmless when not started.
  virtual void stop() = 0;
};

}  // namespace platform

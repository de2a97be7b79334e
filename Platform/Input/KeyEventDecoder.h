#pragma once

#include <linux/input.h>

#include <optional>

#include "Platform/Input/KeyTransition.h"

namespace platform {

// Turns kernel input events into transitions of the one key; every other event (other keys,
// synchronisation, relative and absolute axes, LEDs) gives nothing and is forgotten at once.
class KeyEventDecoder {
 public:
  explicit KeyEventDecoder(int keyCode) : keyCode_(keyCode) {}

  std::optional<KeyTransition> decode(const input_event& event) const;

 private:
  int keyCode_;
};

}  // namespace platform

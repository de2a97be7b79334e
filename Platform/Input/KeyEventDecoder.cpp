/*
 * Turns kernel events carrying the one key code into key transitions; every other event gives
 * nothing.
 */
#include "Platform/Input/KeyEventDecoder.h"

namespace platform {

std::optional<KeyTransition> KeyEventDecoder::decode(const input_event& event) const {
  if (event.type != EV_KEY || event.code != keyCode_) return std::nullopt;
  // Kernel key values are 0 release, 1 press and 2 autorepeat; any other value is dropped.
  switch (event.value) {
    case 0:
      return KeyTransition::up;
    case 1:
      return KeyTransition::down;
    case 2:
      return KeyTransition::repeat;
    default:
      return std::nullopt;
  }
}

}  // namespace platform

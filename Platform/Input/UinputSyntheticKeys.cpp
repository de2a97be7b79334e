/*
 * Turns requested keys into uinput key events. Each key's symbol is looked up for its kernel code
 * in the seat's keymap text when the callback provides one, otherwise in xkbcommon's default
 * layout.
 */
#include "Platform/Input/UinputSyntheticKeys.h"

#include <linux/input.h>

namespace platform {

UinputSyntheticKeys::UinputSyntheticKeys(std::unique_ptr<UinputDevice> device,
                                         SeatKeymap seatKeymap)
    : device_(std::move(device)), seatKeymap_(std::move(seatKeymap)) {}

std::optional<SyntheticKeyEvent> UinputSyntheticKeys::createEvent(SyntheticKey key, bool down) {
  if (!device_) return std::nullopt;
  std::optional<std::string> seatText = seatKeymap_ ? seatKeymap_() : std::nullopt;
  // The keymap is rebuilt only when it is missing or the seat's text differs from the text it was
  // built from, including a change between known and unknown.
  if (!keymap_ || seatText != keymapSource_) {
    keymap_ = seatText ? XkbKeymap::fromText(*seatText) : XkbKeymap::fromNames();
    keymapSource_ = seatText;
  }
  if (!keymap_) return std::nullopt;
  auto code = keymap_->kernelCodeFor(keysymOf(key));
  if (!code) return std::nullopt;
  return SyntheticKeyEvent{.key = key, .down = down, .keycode = static_cast<unsigned>(*code)};
}

void UinputSyntheticKeys::post(const SyntheticKeyEvent& event) {
  if (!device_) return;
  device_->write(EV_KEY, event.keycode, event.down ? 1 : 0);
  device_->write(EV_SYN, SYN_REPORT, 0);
}

}  // namespace platform

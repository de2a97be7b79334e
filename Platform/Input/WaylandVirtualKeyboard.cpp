#include "Platform/Input/WaylandVirtualKeyboard.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>

#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace platform {

namespace {

// The protocol's key times: milliseconds on one clock of our choosing.
uint32_t milliseconds() {
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace

WaylandVirtualKeyboard::WaylandVirtualKeyboard(std::shared_ptr<WaylandConnection> connection)
    : connection_(std::move(connection)), seatKeymap_(connection_) {
  if (!connection_ || !connection_->seat()) return;
  manager_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
      connection_->bind(zwp_virtual_keyboard_manager_v1_interface, 1));
}

WaylandVirtualKeyboard::~WaylandVirtualKeyboard() {
  if (keyboard_) zwp_virtual_keyboard_v1_destroy(keyboard_);
  if (manager_) zwp_virtual_keyboard_manager_v1_destroy(manager_);
  if (connection_) connection_->flush();
}

std::optional<SyntheticKeyEvent> WaylandVirtualKeyboard::createEvent(SyntheticKey key, bool down) {
  if (!ready()) return std::nullopt;
  auto code = keymap_->kernelCodeFor(keysymOf(key));
  if (!code) return std::nullopt;
  return SyntheticKeyEvent{.key = key, .down = down, .keycode = static_cast<unsigned>(*code)};
}

void WaylandVirtualKeyboard::post(const SyntheticKeyEvent& event) {
  if (!keyboard_ || !keymap_) return;
  zwp_virtual_keyboard_v1_key(
      keyboard_, milliseconds(), event.keycode,
      event.down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
  // The compositor takes a virtual keyboard's modifier state from us, not from its keys.
  const char* modifier = event.key == SyntheticKey::control ? XKB_MOD_NAME_CTRL
                         : event.key == SyntheticKey::shift ? XKB_MOD_NAME_SHIFT
                                                            : nullptr;
  if (modifier) {
    unsigned mask = keymap_->modifierMask(modifier);
    heldModifiers_ = event.down ? heldModifiers_ | mask : heldModifiers_ & ~mask;
    zwp_virtual_keyboard_v1_modifiers(keyboard_, heldModifiers_, 0, 0, 0);
  }
  connection_->flush();
}

bool WaylandVirtualKeyboard::ready() {
  // The round trip also brings the seat's newest keymap, and tells whether we are still welcome.
  if (!manager_ || !connection_->roundtrip()) return false;
  if (!keyboard_) {
    keyboard_ =
        zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager_, connection_->seat());
  }
  const auto& seatText = seatKeymap_.text();
  bool current = keymap_ && (seatText ? keymap_->text() == *seatText : true);
  if (!current) {
    auto keymap = seatText ? XkbKeymap::fromText(*seatText) : XkbKeymap::fromNames();
    if (!keymap || !uploadKeymap(*keymap)) return false;
    keymap_ = std::move(keymap);
  }
  // A compositor that refuses us says so with a protocol error, which ends the connection.
  return connection_->roundtrip();
}

bool WaylandVirtualKeyboard::uploadKeymap(const XkbKeymap& keymap) {
  const std::string& text = keymap.text();
  int fd = ::memfd_create("murmel-keymap", MFD_CLOEXEC);
  if (fd < 0) return false;
  size_t size = text.size() + 1;  // with its terminating null, as the protocol wants
  bool written = ::write(fd, text.c_str(), size) == static_cast<ssize_t>(size);
  if (written) {
    // The request carries a duplicate of the descriptor.
    zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                   static_cast<uint32_t>(size));
  }
  ::close(fd);
  return written;
}

}  // namespace platform

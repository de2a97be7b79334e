#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Platform/Desktop/Display/WaylandConnection.h"
#include "Platform/Input/SyntheticKeys.h"
#include "Platform/Input/WaylandSeatKeymap.h"
#include "Platform/Input/XkbKeymap.h"

struct zwp_virtual_keyboard_manager_v1;
struct zwp_virtual_keyboard_v1;

namespace platform {

// Synthetic keys through the compositor's virtual-keyboard protocol (zwp_virtual_keyboard_v1,
// offered by wlroots compositors such as sway, Hyprland, river, Wayfire and labwc): the keys go
// to whichever window, Wayland or X11, has the keyboard focus. The virtual keyboard carries the
// seat's own layout where the compositor tells it, so the focused program sees the keymap it
// already has; otherwise xkbcommon's default layout.
class WaylandVirtualKeyboard final : public SyntheticKeys {
 public:
  // A null or broken connection, or a compositor without the protocol, makes no events.
  explicit WaylandVirtualKeyboard(std::shared_ptr<WaylandConnection> connection);
  ~WaylandVirtualKeyboard() override;
  WaylandVirtualKeyboard(const WaylandVirtualKeyboard&) = delete;
  WaylandVirtualKeyboard& operator=(const WaylandVirtualKeyboard&) = delete;

  static constexpr const char* protocol = "zwp_virtual_keyboard_manager_v1";

  // Whether the compositor offers the protocol.
  bool isOffered() const { return manager_ != nullptr; }
  // Makes the virtual keyboard now and tells whether the compositor took it: a compositor may
  // offer the protocol and still refuse it to ordinary programs, with an error that ends the
  // connection.
  bool isAccepted() { return ready(); }

  std::optional<SyntheticKeyEvent> createEvent(SyntheticKey key, bool down) override;
  void post(const SyntheticKeyEvent& event) override;

 private:
  bool ready();
  bool uploadKeymap(const XkbKeymap& keymap);

  std::shared_ptr<WaylandConnection> connection_;
  WaylandSeatKeymap seatKeymap_;
  zwp_virtual_keyboard_manager_v1* manager_ = nullptr;
  zwp_virtual_keyboard_v1* keyboard_ = nullptr;
  std::optional<XkbKeymap> keymap_;  // the one the virtual keyboard carries
  unsigned heldModifiers_ = 0;       // of the keys we hold down
};

}  // namespace platform

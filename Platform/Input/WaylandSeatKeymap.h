#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Platform/Desktop/Display/WaylandConnection.h"

struct wl_keyboard;
struct wl_seat;

namespace platform {

// The keyboard layout the compositor uses for its seat's keyboards, as it tells every client with
// a keyboard: the text of its xkb keymap, kept current as the compositor sends a new one. A seat
// without a keyboard (a headless compositor) tells nothing.
class WaylandSeatKeymap {
 public:
  explicit WaylandSeatKeymap(std::shared_ptr<WaylandConnection> connection);
  ~WaylandSeatKeymap();
  WaylandSeatKeymap(const WaylandSeatKeymap&) = delete;
  WaylandSeatKeymap& operator=(const WaylandSeatKeymap&) = delete;

  // The newest keymap's text; nothing before the compositor has sent one.
  const std::optional<std::string>& text() const { return text_; }

 private:
  struct Listeners;
  void keyboardAppeared(bool present);

  std::shared_ptr<WaylandConnection> connection_;
  wl_seat* seat_ = nullptr;
  wl_keyboard* keyboard_ = nullptr;
  std::optional<std::string> text_;
};

}  // namespace platform

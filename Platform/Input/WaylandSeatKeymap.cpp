/*
 * Keeps a copy of the compositor's keymap text. The constructor binds a private wl_seat, whose
 * capabilities event makes or drops a wl_keyboard. That keyboard's keymap event maps the shared
 * file and stores its text. The two round trips in the constructor let the capabilities and then
 * the keymap arrive before the first text() call; later keymaps arrive whenever the connection's
 * events are dispatched.
 */
#include "Platform/Input/WaylandSeatKeymap.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstring>

namespace platform {

namespace {

// The keymap as the compositor shares it: a file of `size` bytes, its text ending in a null.
std::optional<std::string> readKeymap(int fd, uint32_t size) {
  // mmap rejects a zero length, so nothing is returned at once.
  if (size == 0) return std::nullopt;
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapped == MAP_FAILED) return std::nullopt;
  const char* bytes = static_cast<const char*>(mapped);
  // strnlen stops at the terminating null but never reads past the mapped size, even if the file
  // lacks the null.
  std::string text(bytes, ::strnlen(bytes, size));
  ::munmap(mapped, size);
  return text;
}

}  // namespace

struct WaylandSeatKeymap::Listeners {
  static void capabilities(void* data, wl_seat*, uint32_t capabilities) {
    static_cast<WaylandSeatKeymap*>(data)->keyboardAppeared(
        (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0);
  }
  static void name(void*, wl_seat*, const char*) {}
  static constexpr wl_seat_listener seat{.capabilities = capabilities, .name = name};

  static void keymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
    auto* self = static_cast<WaylandSeatKeymap*>(data);
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
      // A keymap in another format, or one that cannot be read, leaves the previous text in place.
      if (auto text = readKeymap(fd, size)) self->text_ = std::move(text);
    }
    ::close(fd);
  }
  static void enter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {}
  static void leave(void*, wl_keyboard*, uint32_t, wl_surface*) {}
  static void key(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {}
  static void modifiers(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
  static void repeatInfo(void*, wl_keyboard*, int32_t, int32_t) {}
  static constexpr wl_keyboard_listener keyboard{.keymap = keymap,
                                                 .enter = enter,
                                                 .leave = leave,
                                                 .key = key,
                                                 .modifiers = modifiers,
                                                 .repeat_info = repeatInfo};
};

WaylandSeatKeymap::WaylandSeatKeymap(std::shared_ptr<WaylandConnection> connection)
    : connection_(std::move(connection)) {
  if (!connection_) return;
  // A seat object of our own, so that its listener is ours alone.
  seat_ = static_cast<wl_seat*>(connection_->bind(wl_seat_interface, 1));
  if (!seat_) return;
  wl_seat_add_listener(seat_, &Listeners::seat, this);
  connection_->roundtrip();  // the capabilities, then the keymap
  connection_->roundtrip();
}

WaylandSeatKeymap::~WaylandSeatKeymap() {
  if (keyboard_) wl_keyboard_destroy(keyboard_);
  if (seat_) wl_seat_destroy(seat_);
}

void WaylandSeatKeymap::keyboardAppeared(bool present) {
  // This runs on each capabilities event. A keyboard is requested only once and is dropped when
  // the seat loses its keyboard; the stored text is kept either way.
  if (present && !keyboard_) {
    keyboard_ = wl_seat_get_keyboard(seat_);
    wl_keyboard_add_listener(keyboard_, &Listeners::keyboard, this);
  } else if (!present && keyboard_) {
    wl_keyboard_destroy(keyboard_);
    keyboard_ = nullptr;
  }
}

}  // namespace platform

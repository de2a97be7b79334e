#pragma once

#include <memory>
#include <string>
#include <vector>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct wl_interface;
class QSocketNotifier;

namespace platform {

// A connection of our own to the Wayland compositor, next to whatever Qt uses for the windows:
// the virtual keyboard, the clipboard and the front window speak to the compositor through it.
// Events are read and handed to their listeners whenever the main loop sees the socket readable,
// so the compositor never has to hold back what it sends us. Main thread only.
class WaylandConnection {
 public:
  // Connects to the compositor named by $WAYLAND_DISPLAY (or by `name`) and learns its globals;
  // nothing when there is none.
  static std::shared_ptr<WaylandConnection> open(const char* name = nullptr);
  ~WaylandConnection();
  WaylandConnection(const WaylandConnection&) = delete;
  WaylandConnection& operator=(const WaylandConnection&) = delete;

  wl_display* display() const { return display_; }
  // The first seat the compositor offers; null when it offers none.
  wl_seat* seat() const { return seat_; }

  // Whether the compositor offers a global of this interface.
  bool offers(const char* interfaceName) const;
  // Binds the first global of the interface at `version` (or the compositor's, when lower); null
  // when there is none.
  void* bind(const wl_interface& interface, unsigned version);

  // Sends what is queued and waits until the compositor has handled it, dispatching every event
  // that came meanwhile. False once the connection has broken (a protocol error, or the
  // compositor went away); it stays broken.
  bool roundtrip();
  // Sends what is queued without waiting.
  void flush();
  bool isBroken() const;

 private:
  struct Global {
    unsigned name;
    std::string interface;
    unsigned version;
  };
  struct RegistryListener;

  explicit WaylandConnection(wl_display* display);
  void readEvents();

  wl_display* display_;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  std::vector<Global> globals_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace platform

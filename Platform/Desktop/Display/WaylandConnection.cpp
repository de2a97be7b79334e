/*
 * Keeps a private Wayland client connection. open connects, gets the registry and does one
 * roundtrip so that the registry listener fills globals_ with the globals the compositor
 * announces, then binds a seat. offers and bind search that list, and globals the compositor later
 * withdraws are erased from it. A QSocketNotifier on the display's socket calls readEvents
 * whenever the socket turns readable, which reads and dispatches events and flushes requests their
 * handlers queued. The destructor stops the notifier before releasing the seat, the registry and
 * the display.
 */
#include "Platform/Desktop/Display/WaylandConnection.h"

#include <wayland-client.h>

#include <QSocketNotifier>
#include <algorithm>
#include <cstring>

namespace platform {

struct WaylandConnection::RegistryListener {
  static void global(void* data, wl_registry*, uint32_t name, const char* interface,
                     uint32_t version) {
    auto* self = static_cast<WaylandConnection*>(data);
    // data is the connection given to wl_registry_add_listener; the interface text is copied into
    // a std::string, so the list does not hold the callback's pointer.
    self->globals_.push_back({.name = name, .interface = interface, .version = version});
  }
  static void globalRemove(void* data, wl_registry*, uint32_t name) {
    auto* self = static_cast<WaylandConnection*>(data);
    // Removal goes by the global's numeric name, so bind and offers no longer see a withdrawn
    // global.
    std::erase_if(self->globals_, [name](const Global& global) { return global.name == name; });
  }
  static constexpr wl_registry_listener listener{.global = global, .global_remove = globalRemove};
};

std::shared_ptr<WaylandConnection> WaylandConnection::open(const char* name) {
  wl_display* display = wl_display_connect(name);
  if (!display) return nullptr;
  std::shared_ptr<WaylandConnection> connection(new WaylandConnection(display));
  // The roundtrip makes the compositor announce its globals before the seat is looked for; a
  // connection that broke meanwhile is dropped here, and its destructor disconnects.
  if (!connection->roundtrip()) return nullptr;
  // Version 1 is asked for; when there is no seat global, bind gives null and seat() stays null.
  connection->seat_ = static_cast<wl_seat*>(connection->bind(wl_seat_interface, 1));
  return connection;
}

WaylandConnection::WaylandConnection(wl_display* display) : display_(display) {
  registry_ = wl_display_get_registry(display_);
  // The listener receives this pointer, so the object must stay where it is; open hands it out
  // only through shared_ptr, and copies are deleted.
  wl_registry_add_listener(registry_, &RegistryListener::listener, this);
  notifier_ = std::make_unique<QSocketNotifier>(wl_display_get_fd(display_), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { readEvents(); });
}

WaylandConnection::~WaylandConnection() {
  // The notifier goes first so that readEvents cannot run on a display being torn down.
  notifier_.reset();
  if (seat_) wl_seat_destroy(seat_);
  if (registry_) wl_registry_destroy(registry_);
  wl_display_disconnect(display_);
}

bool WaylandConnection::offers(const char* interfaceName) const {
  return std::any_of(globals_.begin(), globals_.end(),
                     [&](const Global& global) { return global.interface == interfaceName; });
}

void* WaylandConnection::bind(const wl_interface& interface, unsigned version) {
  for (const Global& global : globals_) {
    if (global.interface != interface.name) continue;
    // std::min keeps the request within what the compositor announced: asking for version 5 of a
    // global announced at 3 binds version 3.
    return wl_registry_bind(registry_, global.name, &interface, std::min(version, global.version));
  }
  return nullptr;
}

bool WaylandConnection::roundtrip() {
  return wl_display_roundtrip(display_) >= 0;
}

void WaylandConnection::flush() {
  wl_display_flush(display_);
}

bool WaylandConnection::isBroken() const {
  return wl_display_get_error(display_) != 0;
}

void WaylandConnection::readEvents() {
  if (isBroken()) {
    // Nothing will ever be read again; a readable socket would wake us for good.
    notifier_->setEnabled(false);
    return;
  }
  while (wl_display_prepare_read(display_) != 0) wl_display_dispatch_pending(display_);
  // A failed read leaves the display broken, so the socket is switched off for the same reason as
  // above.
  if (wl_display_read_events(display_) < 0) {
    notifier_->setEnabled(false);
    return;
  }
  wl_display_dispatch_pending(display_);
  // Handlers may have queued requests; they are sent now rather than at the next roundtrip.
  wl_display_flush(display_);
}

}  // namespace platform

/*
 * Talks to the compositor's data-control device for the seat: the Listeners callbacks route
 * protocol events into member functions, which track introduced offers with their MIME types and
 * the offer named as the selection. Reading does a roundtrip so those events are current, then
 * fetches each type of the selection offer through a pipe under a deadline. Setting creates a
 * source that offers each format of held_, and the compositor's send requests are answered from
 * held_. A cancelled source means another program took the clipboard, which clears what we hold
 * and the fetch watch.
 */
#include "Platform/Desktop/Clipboard/WaylandClipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>

#include <QTimer>
#include <chrono>
#include <csignal>

#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace platform {

namespace {

// Writes all of the bytes to a reader that may have made the pipe non-blocking and may go away
// before the end; its going away must not end this process.
void writeAll(int fd, const QByteArray& bytes) {
  int flags = ::fcntl(fd, F_GETFL);
  // Clearing O_NONBLOCK makes each write wait for the reader instead of failing with EAGAIN; the
  // flag is not restored, as the descriptor is closed right after by sendRequested.
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  struct sigaction ignore {
  }, previous{};
  // SIGPIPE is ignored only around the writes and the previous handling restored after, so a
  // reader that closed its end makes write fail with EPIPE instead of ending the process.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  qsizetype written = 0;
  while (written < bytes.size()) {
    ssize_t count = ::write(fd, bytes.constData() + written, bytes.size() - written);
    if (count < 0 && errno == EINTR) continue;
    // A zero count or any error other than EINTR ends the transfer, leaving the rest unsent.
    if (count <= 0) break;
    written += count;
  }
  ::sigaction(SIGPIPE, &previous, nullptr);
}

}  // namespace

struct WaylandClipboard::Listeners {
  static void offer(void* data, zwlr_data_control_offer_v1* offer, const char* mimeType) {
    auto* self = static_cast<WaylandClipboard*>(data);
    auto found = self->offers_.find(offer);
    // Types are kept only for offers introduced through data_offer; an offer already dropped gets
    // none.
    if (found != self->offers_.end()) found->second.emplace_back(mimeType);
  }
  static constexpr zwlr_data_control_offer_v1_listener offerListener{.offer = offer};

  static void dataOffer(void* data, zwlr_data_control_device_v1*,
                        zwlr_data_control_offer_v1* offer) {
    static_cast<WaylandClipboard*>(data)->offerIntroduced(offer);
  }
  static void selection(void* data, zwlr_data_control_device_v1*,
                        zwlr_data_control_offer_v1* offer) {
    static_cast<WaylandClipboard*>(data)->selectionChanged(offer);
  }
  static void finished(void* data, zwlr_data_control_device_v1*) {
    static_cast<WaylandClipboard*>(data)->deviceFinished();
  }
  static void primarySelection(void* data, zwlr_data_control_device_v1*,
                               zwlr_data_control_offer_v1* offer) {
    // Only the clipboard is ours to keep; the primary selection's offer goes at once.
    auto* self = static_cast<WaylandClipboard*>(data);
    // Destroying only an offer that erase found in the map keeps an offer from being destroyed
    // twice.
    if (offer && self->offers_.erase(offer) > 0) zwlr_data_control_offer_v1_destroy(offer);
  }
  static constexpr zwlr_data_control_device_v1_listener deviceListener{
      .data_offer = dataOffer,
      .selection = selection,
      .finished = finished,
      .primary_selection = primarySelection};

  static void send(void* data, zwlr_data_control_source_v1* source, const char* mimeType,
                   int32_t fd) {
    static_cast<WaylandClipboard*>(data)->sendRequested(source, mimeType, fd);
  }
  static void cancelled(void* data, zwlr_data_control_source_v1* source) {
    static_cast<WaylandClipboard*>(data)->sourceCancelled(source);
  }
  static constexpr zwlr_data_control_source_v1_listener sourceListener{.send = send,
                                                                       .cancelled = cancelled};
};

WaylandClipboard::WaylandClipboard(std::shared_ptr<WaylandConnection> connection, double readLimit)
    : connection_(std::move(connection)), readLimit_(readLimit) {
  if (!connection_ || !connection_->seat()) return;
  // Binds version 1; a compositor without the protocol leaves manager_ and device_ null, so
  // isOffered is false and every operation does nothing.
  manager_ = static_cast<zwlr_data_control_manager_v1*>(
      connection_->bind(zwlr_data_control_manager_v1_interface, 1));
  if (!manager_) return;
  device_ = zwlr_data_control_manager_v1_get_data_device(manager_, connection_->seat());
  zwlr_data_control_device_v1_add_listener(device_, &Listeners::deviceListener, this);
  // The roundtrip makes the data_offer and selection events for the current clipboard arrive
  // before the constructor returns.
  connection_->roundtrip();  // the selection as it is now
}

WaylandClipboard::~WaylandClipboard() {
  // Source and offers go before the device and manager they came from; the final flush sends the
  // destroy requests.
  dropSource();
  for (auto& [offer, types] : offers_) zwlr_data_control_offer_v1_destroy(offer);
  if (device_) zwlr_data_control_device_v1_destroy(device_);
  if (manager_) zwlr_data_control_manager_v1_destroy(manager_);
  if (connection_) connection_->flush();
}

void WaylandClipboard::offerIntroduced(zwlr_data_control_offer_v1* offer) {
  // The empty entry must exist before offer events arrive, since the offer callback ignores offers
  // missing from the map.
  offers_[offer];
  zwlr_data_control_offer_v1_add_listener(offer, &Listeners::offerListener, this);
}

// A null offer means the clipboard is empty: every tracked offer is then destroyed and selection_
// becomes null.
void WaylandClipboard::selectionChanged(zwlr_data_control_offer_v1* offer) {
  // Every other offer is out of date now, the earlier selection's included.
  for (auto it = offers_.begin(); it != offers_.end();) {
    if (it->first == offer) {
      ++it;
      continue;
    }
    zwlr_data_control_offer_v1_destroy(it->first);
    it = offers_.erase(it);
  }
  selection_ = offer;
}

void WaylandClipboard::deviceFinished() {
  // After finished the device can no longer be used; nulling device_ turns contents, setContents
  // and watchFetches into no-ops.
  zwlr_data_control_device_v1_destroy(device_);
  device_ = nullptr;
}

ClipboardContents WaylandClipboard::contents() {
  // The roundtrip handles pending selection events first; if it fails, the clipboard reads as
  // empty.
  if (!device_ || !connection_->roundtrip()) return {};
  if (source_) return held_;  // reading our own offer would wait on ourselves
  ClipboardContents copy;
  auto found = offers_.find(selection_);
  if (!selection_ || found == offers_.end()) return copy;
  for (const std::string& mimeType : found->second) {
    QByteArray bytes = read(mimeType);
    // A type whose read gave no bytes, including one that ran out of time, is left out.
    if (!bytes.isEmpty()) copy.add(QString::fromStdString(mimeType), bytes);
  }
  return copy;
}

QByteArray WaylandClipboard::read(const std::string& mimeType) {
  int pipe[2];
  // Non-blocking, so a read that finds nothing yet returns EAGAIN rather than stalling past the
  // deadline.
  if (::pipe2(pipe, O_CLOEXEC | O_NONBLOCK) != 0) return {};
  zwlr_data_control_offer_v1_receive(selection_, mimeType.c_str(), pipe[1]);
  connection_->flush();
  ::close(pipe[1]);
  QByteArray bytes;
  // One deadline for the whole read, not per chunk: with readLimit_ 1.0 every chunk must arrive
  // within one second; under a millisecond left truncates to 0 and stops.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(readLimit_);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd wait{pipe[0], POLLIN, 0};
    // A poll timeout or error stops the read, returning what has arrived so far.
    if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[65536];
    ssize_t count = ::read(pipe[0], buffer, sizeof buffer);
    // EAGAIN can follow a wakeup with nothing to read, since the pipe is non-blocking; the loop
    // polls again.
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (count <= 0) break;  // the end of the data
    bytes.append(buffer, count);
  }
  ::close(pipe[0]);
  return bytes;
}

void WaylandClipboard::setContents(const ClipboardContents& contents) {
  if (!device_) return;
  // Ends any watch on the previous contents and drops their source before offering new ones.
  stopWatchingFetches();
  dropSource();
  held_ = contents;
  if (contents.isEmpty()) {
    // A null source clears the clipboard.
    zwlr_data_control_device_v1_set_selection(device_, nullptr);
  } else {
    source_ = zwlr_data_control_manager_v1_create_data_source(manager_);
    zwlr_data_control_source_v1_add_listener(source_, &Listeners::sourceListener, this);
    for (const auto& [format, bytes] : contents.formats()) {
      // Only format names are offered here; the bytes are written later, when the compositor sends
      // a request.
      zwlr_data_control_source_v1_offer(source_, format.toUtf8().constData());
    }
    zwlr_data_control_device_v1_set_selection(device_, source_);
  }
  // Flushing sends the requests without waiting for the next roundtrip.
  connection_->flush();
}

bool WaylandClipboard::holdsOurContents() {
  // The roundtrip lets a pending cancelled event arrive, which would null source_ before the
  // check.
  if (source_) connection_->roundtrip();  // a replacement is told by the source's cancellation
  return source_ != nullptr;
}

bool WaylandClipboard::watchFetches(std::function<void()> fetched) {
  if (!device_) return false;
  fetched_ = std::move(fetched);
  return true;
}

void WaylandClipboard::stopWatchingFetches() {
  fetched_ = nullptr;
}

void WaylandClipboard::sendRequested(zwlr_data_control_source_v1* source, const char* mimeType,
                                     int fd) {
  // A request for a stale source, or a format not held, gets the descriptor closed with no bytes
  // written.
  if (source == source_) writeAll(fd, held_.data(QString::fromUtf8(mimeType)));
  ::close(fd);
  // Each send for the current source counts as a fetch, even for a single format.
  if (source != source_ || !fetched_) return;
  // The watcher may change the clipboard: not from inside the compositor's event.
  QTimer::singleShot(0, &context_, [this, source] {
    // Checked again because the source can be replaced between the request and the timer firing.
    if (source != source_) return;
    // fetched_ is cleared before the call, so a watch fires at most once and the callback may set
    // a new one.
    if (auto fetched = std::exchange(fetched_, nullptr)) fetched();
  });
}

void WaylandClipboard::sourceCancelled(zwlr_data_control_source_v1* source) {
  if (source != source_) return;
  dropSource();
  held_ = {};
  fetched_ = nullptr;
}

void WaylandClipboard::dropSource() {
  // source_ is nulled before the source is destroyed.
  if (source_) zwlr_data_control_source_v1_destroy(std::exchange(source_, nullptr));
}

}  // namespace platform

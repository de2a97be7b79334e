/*
 * Reads kernel input events either from a keyboard's event node through libevdev or from raw
 * records on any descriptor. Both hand events to the sink until a read would block, and return
 * false once the stream has ended. openKeyboardReporting keeps a node open only when it reports
 * the wanted key.
 */
#include "Platform/Input/KeyEventSource.h"

#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

class EvdevKeyboard final : public KeyEventSource {
 public:
  EvdevKeyboard(int fd, libevdev* device) : fd_(fd), device_(device) {}
  ~EvdevKeyboard() override {
    libevdev_free(device_);
    ::close(fd_);
  }
  EvdevKeyboard(const EvdevKeyboard&) = delete;
  EvdevKeyboard& operator=(const EvdevKeyboard&) = delete;

  int fd() const override { return fd_; }

  // Starts in normal mode; after a SYNC status it reads in sync mode until that replay runs dry.
  bool readReady(const Sink& sink) override {
    unsigned int flags = LIBEVDEV_READ_FLAG_NORMAL;
    for (;;) {
      input_event event{};
      int result = libevdev_next_event(device_, flags, &event);
      if (result == LIBEVDEV_READ_STATUS_SUCCESS) {
        sink(event);
      } else if (result == LIBEVDEV_READ_STATUS_SYNC) {
        // The kernel dropped events; libevdev now replays the state changes that were lost.
        flags = LIBEVDEV_READ_FLAG_SYNC;
        sink(event);
      } else if (result == -EAGAIN) {
        if (flags == LIBEVDEV_READ_FLAG_SYNC) {
          flags = LIBEVDEV_READ_FLAG_NORMAL;  // the replay is over; read what came meanwhile
          continue;
        }
        return true;
      } else if (result == -EINTR) {
        continue;
      } else {
        return false;  // -ENODEV: unplugged, or access revoked
      }
    }
  }

 private:
  int fd_;
  libevdev* device_;
};

}  // namespace

std::unique_ptr<KeyEventSource> openKeyboardReporting(const std::filesystem::path& node,
                                                      int keyCode) {
  int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  libevdev* device = nullptr;
  if (libevdev_new_from_fd(fd, &device) < 0) {
    ::close(fd);
    return nullptr;
  }
  // A device without the key is freed and closed at once, so only devices that can send it stay
  // open.
  if (!libevdev_has_event_code(device, EV_KEY, static_cast<unsigned int>(keyCode))) {
    libevdev_free(device);
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<EvdevKeyboard>(fd, device);
}

RecordedEventSource::~RecordedEventSource() {
  ::close(fd_);
}

std::unique_ptr<RecordedEventSource> RecordedEventSource::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_unique<RecordedEventSource>(fd);
}

bool RecordedEventSource::readReady(const Sink& sink) {
  unsigned char buffer[64 * sizeof(input_event)];
  for (;;) {
    ssize_t count = ::read(fd_, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    // EAGAIN means all that is available has been read and the stream lives on; any other error
    // ends it.
    if (count < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    // A zero-byte read is end of file: the writer closed the pipe, or the recording has run out.
    if (count == 0) return false;
    partial_.insert(partial_.end(), buffer, buffer + count);
    // Only whole records are decoded: if a record is 24 bytes, 50 buffered bytes give 48 to decode
    // and leave 2 in partial_.
    size_t whole = partial_.size() / sizeof(input_event) * sizeof(input_event);
    for (size_t offset = 0; offset < whole; offset += sizeof(input_event)) {
      input_event event;
      // The record is copied out rather than cast, since the byte buffer gives no alignment for
      // input_event.
      std::memcpy(&event, partial_.data() + offset, sizeof event);
      sink(event);
    }
    partial_.erase(partial_.begin(), partial_.begin() + static_cast<std::ptrdiff_t>(whole));
  }
}

}  // namespace platform

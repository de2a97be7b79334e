#pragma once

#include <linux/input.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace platform {

// One stream of kernel input events that can be waited on with poll().
class KeyEventSource {
 public:
  using Sink = std::function<void(const input_event&)>;

  virtual ~KeyEventSource() = default;

  virtual int fd() const = 0;
  // Hands every event that can be read now to the sink, without waiting. False when the stream
  // has ended (the device is gone, or the writer closed it).
  virtual bool readReady(const Sink& sink) = 0;
};

// A keyboard's event device read through libevdev, which also mends a kernel buffer overrun
// (SYN_DROPPED) by reporting the key state that was missed. Nothing when the node cannot be
// opened, is no input device, or does not report the key.
std::unique_ptr<KeyEventSource> openKeyboardReporting(const std::filesystem::path& node,
                                                      int keyCode);

// Raw `struct input_event` records from any descriptor (a pipe, a file, a recording), read whole
// however the bytes arrive. Takes ownership of the descriptor, which should be non-blocking.
class RecordedEventSource final : public KeyEventSource {
 public:
  explicit RecordedEventSource(int fd) : fd_(fd) {}
  ~RecordedEventSource() override;
  RecordedEventSource(const RecordedEventSource&) = delete;
  RecordedEventSource& operator=(const RecordedEventSource&) = delete;

  // Opens a file or named pipe for reading without waiting for a writer.
  static std::unique_ptr<RecordedEventSource> open(const std::filesystem::path& path);

  int fd() const override { return fd_; }
  bool readReady(const Sink& sink) override;

 private:
  int fd_;
  std::vector<unsigned char> partial_;  // the start of a record whose rest has not arrived
};

}  // namespace platform

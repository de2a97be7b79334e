/*
 * Streams a buffer of samples into a FIFO from a background thread, which starts in the
 * constructor and is joined in the destructor. The atomic flags are shared: the destructor sets
 * stop_, and the thread reports done_ and drained_.
 */
#include "Tests/Support/App/FifoWriter.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>

namespace testsupport {

FifoWriter::FifoWriter(const std::filesystem::path& fifo, std::vector<int16_t> samples,
                       bool keepOpen)
    : samples_(std::move(samples)), keepOpen_(keepOpen), thread_([this, fifo] { write(fifo); }) {}

FifoWriter::~FifoWriter() {
  stop_ = true;
  thread_.join();
}

void FifoWriter::write(const std::filesystem::path& fifo) {
  // A non-blocking write-only open of a FIFO fails when no reader has it open; the thread then
  // ends and done_ stays false.
  int descriptor = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  if (descriptor < 0) return;
  const char* bytes = reinterpret_cast<const char*>(samples_.data());
  size_t left = samples_.size() * sizeof(int16_t);
  while (left > 0 && !stop_) {
    pollfd writable{.fd = descriptor, .events = POLLOUT, .revents = 0};
    // The 50 ms timeout lets stop_ be checked even while the pipe stays full.
    if (poll(&writable, 1, 50) <= 0) continue;
    // Writes may be partial; the pointer moves past whatever was accepted.
    ssize_t written = ::write(descriptor, bytes, left);
    if (written > 0) {
      bytes += written;
      left -= static_cast<size_t>(written);
    }
  }
  // False when the destructor stopped the thread before everything was written.
  done_ = left == 0;
  if (done_ && keepOpen_) waitUntilRead(descriptor);
  close(descriptor);
}

// Holds the FIFO open until the destructor, noting when the reader has emptied it.
void FifoWriter::waitUntilRead(int descriptor) {
  while (!stop_) {
    int unread = 0;
    // FIONREAD gives the bytes still sitting in the pipe; once it reads 0, drained_ stays true.
    if (!drained_ && ioctl(descriptor, FIONREAD, &unread) == 0 && unread == 0) drained_ = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace testsupport

#include "Tests/Support/App/FifoWriter.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace testsupport {

FifoWriter::FifoWriter(const std::filesystem::path& fifo, std::vector<int16_t> samples)
    : samples_(std::move(samples)), thread_([this, fifo] { write(fifo); }) {}

FifoWriter::~FifoWriter() {
  stop_ = true;
  thread_.join();
}

void FifoWriter::write(const std::filesystem::path& fifo) {
  int descriptor = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  if (descriptor < 0) return;
  const char* bytes = reinterpret_cast<const char*>(samples_.data());
  size_t left = samples_.size() * sizeof(int16_t);
  while (left > 0 && !stop_) {
    pollfd writable{.fd = descriptor, .events = POLLOUT, .revents = 0};
    if (poll(&writable, 1, 50) <= 0) continue;
    ssize_t written = ::write(descriptor, bytes, left);
    if (written > 0) {
      bytes += written;
      left -= static_cast<size_t>(written);
    }
  }
  close(descriptor);
  done_ = left == 0;
}

}  // namespace testsupport

#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <thread>
#include <vector>

namespace testsupport {

// Writes 16-bit samples into a FIFO (a pipe microphone's) from a thread of its own, without ever
// blocking for good: a pipe source reads only while something records from it. The destructor
// stops the writing and waits for the thread.
class FifoWriter {
 public:
  FifoWriter(const std::filesystem::path& fifo, std::vector<int16_t> samples);
  ~FifoWriter();
  FifoWriter(const FifoWriter&) = delete;
  FifoWriter& operator=(const FifoWriter&) = delete;

  // Every sample has gone into the FIFO (a reader may not have taken them all yet).
  bool isDone() const { return done_; }

 private:
  void write(const std::filesystem::path& fifo);

  std::vector<int16_t> samples_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace testsupport

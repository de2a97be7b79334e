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
//
// With `keepOpen`, the FIFO stays open after the last sample until the destructor: the microphone
// then delivers nothing more (no silence after the words), as when the user stops right after
// speaking, and isDrained() tells when the sound server has read everything.
class FifoWriter {
 public:
  FifoWriter(const std::filesystem::path& fifo, std::vector<int16_t> samples,
             bool keepOpen = false);
  ~FifoWriter();
  FifoWriter(const FifoWriter&) = delete;
  FifoWriter& operator=(const FifoWriter&) = delete;

  // Every sample has gone into the FIFO (a reader may not have taken them all yet).
  bool isDone() const { return done_; }
  // Every sample has been written and read from the FIFO (with keepOpen only).
  bool isDrained() const { return drained_; }

 private:
  void write(const std::filesystem::path& fifo);
  void waitUntilRead(int descriptor);

  std::vector<int16_t> samples_;
  bool keepOpen_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::atomic<bool> drained_{false};
  std::thread thread_;
};

}  // namespace testsupport

#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "Velnor/ASR/Streaming/StreamingTranscriptionUpdate.h"

namespace velnor {

// The receiving end of a live recogniser's updates: buffers without limit and hands them out in
// the order they were made. The stream ends when the recogniser finishes, is cancelled or makes
// a newer stream (after the updates already buffered), or when the consumer closes it; so a
// consumer never waits forever. Destroying the stream closes it.
class StreamingUpdateStream {
 public:
  // The state both ends share. The recogniser yields into it and finishes it; the consumer
  // reads from it and may terminate it. Every member may be called from any thread.
  class Channel {
   public:
    // False (and the update dropped) once the channel was finished or terminated.
    bool yield(StreamingTranscriptionUpdate update);
    // No more updates; what is buffered is still handed out.
    void finish();
    // The consumer is gone: buffered updates are dropped and a waiting next() returns nothing.
    void terminate();
    bool isOpen() const;
    // Blocks until an update is buffered or the channel has ended.
    std::optional<StreamingTranscriptionUpdate> next();

   private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<StreamingTranscriptionUpdate> buffered_;
    bool finished_ = false;
    bool terminated_ = false;
  };

  explicit StreamingUpdateStream(std::shared_ptr<Channel> channel);
  ~StreamingUpdateStream();
  StreamingUpdateStream(StreamingUpdateStream&& other) noexcept = default;
  StreamingUpdateStream& operator=(StreamingUpdateStream&& other) noexcept;
  StreamingUpdateStream(const StreamingUpdateStream&) = delete;
  StreamingUpdateStream& operator=(const StreamingUpdateStream&) = delete;

  // The next update, waiting for it; nothing once the stream has ended.
  std::optional<StreamingTranscriptionUpdate> next();
  // Ends the stream from the consumer's side; safe from another thread while next() waits.
  void close();

 private:
  std::shared_ptr<Channel> channel_;
};

}  // namespace velnor

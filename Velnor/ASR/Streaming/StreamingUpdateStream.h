#pragma once

#include <memory>
#include <optional>

#include "Velnor/ASR/Streaming/StreamingTranscriptionUpdate.h"
#include "Velnor/Shared/ClosableChannel.h"

namespace velnor {

// The receiving end of a live recogniser's updates: buffers without limit and hands them out in
// the order they were made. The stream ends when the recogniser finishes, is cancelled or makes
// a newer stream (after the updates already buffered), or when the consumer closes it; so a
// consumer never waits forever. Destroying the stream closes it.
class StreamingUpdateStream {
 public:
  // The state both ends share: the recogniser yields into it and finishes it; the consumer
  // reads from it and may terminate it.
  using Channel = ClosableChannel<StreamingTranscriptionUpdate>;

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

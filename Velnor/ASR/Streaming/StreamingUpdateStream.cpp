/*
 * Each operation forwards to one shared channel. A moved-from stream holds no channel, so next()
 * reads it as ended.
 */
#include "Velnor/ASR/Streaming/StreamingUpdateStream.h"

#include <utility>

namespace velnor {

StreamingUpdateStream::StreamingUpdateStream(std::shared_ptr<Channel> channel)
    : channel_(std::move(channel)) {}

StreamingUpdateStream::~StreamingUpdateStream() {
  close();
}

StreamingUpdateStream& StreamingUpdateStream::operator=(StreamingUpdateStream&& other) noexcept {
  if (this != &other) {
    // The channel held so far is terminated before the new one is taken, just as destruction would
    // do.
    close();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

std::optional<StreamingTranscriptionUpdate> StreamingUpdateStream::next() {
  if (!channel_) return std::nullopt;
  return channel_->next();
}

void StreamingUpdateStream::close() {
  if (channel_) channel_->terminate();
}

}  // namespace velnor

#include "Velnor/ASR/Streaming/StreamingUpdateStream.h"

#include <utility>

namespace velnor {

bool StreamingUpdateStream::Channel::yield(StreamingTranscriptionUpdate update) {
  {
    std::lock_guard lock(mutex_);
    if (finished_ || terminated_) return false;
    buffered_.push_back(std::move(update));
  }
  changed_.notify_all();
  return true;
}

void StreamingUpdateStream::Channel::finish() {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  changed_.notify_all();
}

void StreamingUpdateStream::Channel::terminate() {
  std::deque<StreamingTranscriptionUpdate> dropped;
  {
    std::lock_guard lock(mutex_);
    terminated_ = true;
    dropped.swap(buffered_);
  }
  changed_.notify_all();
}

bool StreamingUpdateStream::Channel::isOpen() const {
  std::lock_guard lock(mutex_);
  return !finished_ && !terminated_;
}

std::optional<StreamingTranscriptionUpdate> StreamingUpdateStream::Channel::next() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return terminated_ || finished_ || !buffered_.empty(); });
  if (terminated_ || buffered_.empty()) return std::nullopt;
  StreamingTranscriptionUpdate update = std::move(buffered_.front());
  buffered_.pop_front();
  return update;
}

StreamingUpdateStream::StreamingUpdateStream(std::shared_ptr<Channel> channel)
    : channel_(std::move(channel)) {}

StreamingUpdateStream::~StreamingUpdateStream() {
  close();
}

StreamingUpdateStream& StreamingUpdateStream::operator=(StreamingUpdateStream&& other) noexcept {
  if (this != &other) {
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

#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace velnor {

// A closable, unbounded channel from producers to one consumer: values come out in the order they
// went in. The channel ends once, from either side: the producer finishes it (what is buffered is
// still handed out, then the end or the producer's error), or the consumer terminates it
// (buffered values are dropped and a waiting next() returns at once). Every member may be called
// from any thread.
template <typename T>
class ClosableChannel {
 public:
  // Buffers the value; false, and the value dropped, once the channel has ended.
  bool yield(T value) {
    {
      std::lock_guard lock(mutex_);
      if (ended_) return false;
      buffered_.push_back(std::move(value));
    }
    available_.notify_all();
    return true;
  }

  // The producer's end, normal or with an error that next() rethrows after the buffered values.
  // No effect once the channel has ended.
  void finish(std::exception_ptr error = nullptr) { end(std::move(error), false); }

  // The consumer's end: buffered values are dropped and next() returns nothing.
  void terminate() { end(nullptr, true); }

  // Runs once when the channel ends, on the thread that ends it and outside the channel's lock
  // (at once when it has already ended), so the handler may call back into the producer's owner.
  void onTermination(std::function<void()> handler) {
    {
      std::lock_guard lock(mutex_);
      if (!ended_) {
        onTermination_ = std::move(handler);
        return;
      }
    }
    if (handler) handler();
  }

  // Blocks until a value is buffered or the channel has ended. Returns the values in order, then
  // nothing at a normal end; rethrows the error of a failed one.
  std::optional<T> next() {
    std::unique_lock lock(mutex_);
    available_.wait(lock, [this] { return !buffered_.empty() || ended_; });
    if (!buffered_.empty()) {
      T value = std::move(buffered_.front());
      buffered_.pop_front();
      return value;
    }
    if (error_) std::rethrow_exception(error_);
    return std::nullopt;
  }

  bool isOpen() const {
    std::lock_guard lock(mutex_);
    return !ended_;
  }

  std::size_t bufferedCount() const {
    std::lock_guard lock(mutex_);
    return buffered_.size();
  }

 private:
  void end(std::exception_ptr error, bool dropBuffered) {
    std::deque<T> dropped;  // released outside the lock
    std::function<void()> handler;
    {
      std::lock_guard lock(mutex_);
      if (dropBuffered) dropped.swap(buffered_);
      if (ended_) return;
      ended_ = true;
      error_ = std::move(error);
      handler = std::move(onTermination_);
      onTermination_ = nullptr;
    }
    available_.notify_all();
    if (handler) handler();
  }

  mutable std::mutex mutex_;
  std::condition_variable available_;
  std::deque<T> buffered_;
  bool ended_ = false;
  std::exception_ptr error_;
  std::function<void()> onTermination_;
};

}  // namespace velnor

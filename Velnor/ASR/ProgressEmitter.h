#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

#include "Velnor/Shared/ClosableChannel.h"

namespace velnor {

// A single-consumer stream of progress fractions. Buffering is unbounded; the stream ends once,
// normally or with an error, and its termination handler runs once when it ends, whether the
// producer ended it or the consumer stopped reading.
class ProgressStream {
 public:
  using Channel = ClosableChannel<double>;

  // The producer end.
  class Continuation {
   public:
    void yield(double value) const { channel_->yield(value); }  // no effect once ended
    void finish() const { channel_->finish(); }                 // normal end
    void finish(std::exception_ptr error) const { channel_->finish(std::move(error)); }
    // Runs on the thread that ends the stream (at once when it has already ended).
    void onTermination(std::function<void()> handler) const {
      channel_->onTermination(std::move(handler));
    }

   private:
    friend class ProgressStream;
    explicit Continuation(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
    std::shared_ptr<Channel> channel_;
  };

  static std::pair<std::shared_ptr<ProgressStream>, Continuation> make();

  // Blocks until a value is buffered or the stream has ended. Returns the values in order, then
  // std::nullopt at a normal end; rethrows the error of a failed end.
  std::optional<double> next() { return channel_->next(); }
  // The consumer stops reading: the stream ends and buffered values are dropped.
  void cancel() { channel_->terminate(); }

  bool isFinished() const { return !channel_->isOpen(); }
  size_t bufferedCount() const { return channel_->bufferedCount(); }

 private:
  explicit ProgressStream(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
  std::shared_ptr<Channel> channel_;
};

// Publishes the progress of long transcriptions in sessions. A session's stream begins with 0.0,
// carries the reported values clamped to 0...1 and ends with 1.0 or with the error. Once a
// session's stream has ended, the emitter's own thread replaces it with the next session, so a
// fresh stream is ready for the next long transcription. All operations are serialised by one
// mutex; the thread is stopped and joined when the emitter goes.
class ProgressEmitter {
 public:
  ProgressEmitter();
  ~ProgressEmitter();
  ProgressEmitter(const ProgressEmitter&) = delete;
  ProgressEmitter& operator=(const ProgressEmitter&) = delete;

  // The current session's stream; opens a session when there is none.
  std::shared_ptr<ProgressStream> ensureSession();
  std::shared_ptr<ProgressStream> currentStream();
  // Dropped unless a session is active.
  void report(double progress);
  // Ends an active session with 1.0; without one, opens a session instead.
  void finishSession();
  // Ends the current session's stream with the error.
  void failSession(std::exception_ptr error);

  // Blocks until every scheduled session reset has run. Meant for tests.
  void waitForPendingResets();

 private:
  struct Core;
  std::shared_ptr<Core> core_;
  // Declared last: it runs the session resets over core_ and is joined before core_ goes.
  std::jthread resetThread_;
};

}  // namespace velnor

#include "Velnor/ASR/ProgressEmitter.h"

#include <algorithm>
#include <thread>

namespace velnor {

// ---- the stream ----

struct ProgressStream::Continuation::State {
  mutable std::mutex mutex;
  std::condition_variable available;
  std::deque<double> buffer;
  bool ended = false;
  std::exception_ptr error;
  std::function<void()> onTermination;

  void end(std::exception_ptr failure, bool dropBuffered) {
    std::function<void()> handler;
    {
      std::lock_guard lock(mutex);
      if (ended) return;
      ended = true;
      error = std::move(failure);
      if (dropBuffered) buffer.clear();
      handler = std::move(onTermination);
      onTermination = nullptr;
    }
    available.notify_all();
    // Outside the lock: the handler may call back into whoever owns the producer end.
    if (handler) handler();
  }
};

void ProgressStream::Continuation::yield(double value) const {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->ended) return;
    state_->buffer.push_back(value);
  }
  state_->available.notify_all();
}

void ProgressStream::Continuation::finish() const {
  state_->end(nullptr, false);
}

void ProgressStream::Continuation::finish(std::exception_ptr error) const {
  state_->end(std::move(error), false);
}

void ProgressStream::Continuation::onTermination(std::function<void()> handler) const {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->ended) {
      state_->onTermination = std::move(handler);
      return;
    }
  }
  if (handler) handler();
}

std::pair<std::shared_ptr<ProgressStream>, ProgressStream::Continuation> ProgressStream::make() {
  auto state = std::make_shared<Continuation::State>();
  return {std::shared_ptr<ProgressStream>(new ProgressStream(state)), Continuation(state)};
}

std::optional<double> ProgressStream::next() {
  std::unique_lock lock(state_->mutex);
  state_->available.wait(lock, [&] { return !state_->buffer.empty() || state_->ended; });
  if (!state_->buffer.empty()) {
    const double value = state_->buffer.front();
    state_->buffer.pop_front();
    return value;
  }
  if (state_->error) std::rethrow_exception(state_->error);
  return std::nullopt;
}

void ProgressStream::cancel() {
  state_->end(nullptr, true);
}

bool ProgressStream::isFinished() const {
  std::lock_guard lock(state_->mutex);
  return state_->ended;
}

size_t ProgressStream::bufferedCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->buffer.size();
}

// ---- the emitter ----

struct ProgressEmitter::Core : std::enable_shared_from_this<Core> {
  std::mutex mutex;
  std::optional<ProgressStream::Continuation> continuation;
  std::shared_ptr<ProgressStream> streamStorage;
  bool isActive = false;

  // Resets scheduled by ended sessions and not yet run.
  std::mutex resetMutex;
  std::condition_variable resetsDone;
  int pendingResets = 0;

  ~Core() {
    // Releasing the producer end ends the stream, so a waiting consumer is not left blocked.
    if (continuation) continuation->finish();
  }

  // Called with `mutex` held.
  std::shared_ptr<ProgressStream> startSession() {
    if (streamStorage) return streamStorage;
    auto [stream, producer] = ProgressStream::make();
    streamStorage = stream;
    continuation = producer;
    isActive = true;
    std::weak_ptr<Core> weakSelf = weak_from_this();
    producer.onTermination([weakSelf] { scheduleReset(weakSelf); });
    producer.yield(0.0);
    return stream;
  }

  void resetAndPrepareNextSession() {
    std::lock_guard lock(mutex);
    continuation.reset();
    streamStorage.reset();
    isActive = false;
    startSession();
  }

  // The reset runs on a thread of its own, after the call that ended the stream has returned
  // (that call holds `mutex`).
  static void scheduleReset(const std::weak_ptr<Core>& weakSelf) {
    const auto self = weakSelf.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->resetMutex);
      ++self->pendingResets;
    }
    try {
      std::thread([weakSelf] {
        const auto core = weakSelf.lock();
        if (!core) return;
        core->resetAndPrepareNextSession();
        core->resetFinished();
      }).detach();
    } catch (const std::system_error&) {
      self->resetFinished();  // no thread to be had: the ended stream stays until the next end
    }
  }

  void resetFinished() {
    {
      std::lock_guard lock(resetMutex);
      --pendingResets;
    }
    resetsDone.notify_all();
  }
};

ProgressEmitter::ProgressEmitter() : core_(std::make_shared<Core>()) {}

ProgressEmitter::~ProgressEmitter() = default;

std::shared_ptr<ProgressStream> ProgressEmitter::ensureSession() {
  std::lock_guard lock(core_->mutex);
  return core_->startSession();
}

std::shared_ptr<ProgressStream> ProgressEmitter::currentStream() {
  return ensureSession();
}

void ProgressEmitter::report(double progress) {
  std::lock_guard lock(core_->mutex);
  if (!core_->isActive || !core_->continuation) return;
  core_->continuation->yield(std::min(std::max(progress, 0.0), 1.0));
}

void ProgressEmitter::finishSession() {
  std::lock_guard lock(core_->mutex);
  if (!core_->isActive) {
    core_->startSession();
    return;
  }
  if (!core_->continuation) return;
  core_->continuation->yield(1.0);
  core_->continuation->finish();
}

void ProgressEmitter::failSession(std::exception_ptr error) {
  std::lock_guard lock(core_->mutex);
  if (core_->continuation) core_->continuation->finish(std::move(error));
}

void ProgressEmitter::waitForPendingResets() {
  std::unique_lock lock(core_->resetMutex);
  core_->resetsDone.wait(lock, [&] { return core_->pendingResets == 0; });
}

}  // namespace velnor

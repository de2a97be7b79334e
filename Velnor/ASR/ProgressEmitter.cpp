#include "Velnor/ASR/ProgressEmitter.h"

#include <algorithm>

namespace velnor {

// ---- the stream ----

std::pair<std::shared_ptr<ProgressStream>, ProgressStream::Continuation> ProgressStream::make() {
  auto channel = std::make_shared<Channel>();
  return {std::shared_ptr<ProgressStream>(new ProgressStream(channel)), Continuation(channel)};
}

// ---- the emitter ----

struct ProgressEmitter::Core : std::enable_shared_from_this<Core> {
  std::mutex mutex;
  std::optional<ProgressStream::Continuation> continuation;
  std::shared_ptr<ProgressStream> streamStorage;
  bool isActive = false;

  // Resets scheduled by ended sessions and not yet run.
  std::mutex resetMutex;
  std::condition_variable_any resetsChanged;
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

  // Runs on the thread that ended the stream, which may hold `mutex`; the reset itself runs on
  // the emitter's thread once that call has returned.
  static void scheduleReset(const std::weak_ptr<Core>& weakSelf) {
    const auto self = weakSelf.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->resetMutex);
      ++self->pendingResets;
    }
    self->resetsChanged.notify_all();
  }

  // The emitter's thread: runs the scheduled resets one after another until it is stopped.
  void runResets(std::stop_token stop) {
    std::unique_lock lock(resetMutex);
    while (resetsChanged.wait(lock, stop, [this] { return pendingResets > 0; })) {
      lock.unlock();
      resetAndPrepareNextSession();
      lock.lock();
      --pendingResets;
      resetsChanged.notify_all();
    }
  }

  void waitForPendingResets() {
    std::unique_lock lock(resetMutex);
    resetsChanged.wait(lock, [this] { return pendingResets == 0; });
  }
};

ProgressEmitter::ProgressEmitter()
    : core_(std::make_shared<Core>()),
      resetThread_([core = core_](std::stop_token stop) { core->runResets(std::move(stop)); }) {}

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
  core_->waitForPendingResets();
}

}  // namespace velnor

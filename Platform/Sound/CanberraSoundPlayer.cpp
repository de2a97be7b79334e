#include "Platform/Sound/CanberraSoundPlayer.h"

#include <canberra.h>

#include <QStandardPaths>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace platform {

// Runs the calls into libcanberra on its own thread, in the order they were asked for. The
// thread holds the worker too, so that a thread left hanging in a call at the end still finds it.
class CanberraSoundPlayer::Worker : public std::enable_shared_from_this<Worker> {
 public:
  using Clock = std::chrono::steady_clock;
  using Call = std::function<void(ca_context*)>;
  static constexpr size_t mostWaiting = 32;  // a hanging call never lets requests pile up

  std::thread start() {
    return std::thread([self = shared_from_this()] { self->run(); });
  }

  // Hands the call over; dropped when too many are waiting already.
  void ask(Call call) {
    std::lock_guard lock(mutex_);
    if (stopping_ || calls_.size() >= mostWaiting) return;
    calls_.push_back(std::move(call));
    ++asked_;
    changed_.notify_all();
  }

  bool waitUntilIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    uint64_t target = asked_;
    return changed_.wait_for(lock, timeout, [&] { return done_ >= target; });
  }

  // Asks the thread to end; true when it has ended within the wait.
  bool stop(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    calls_.clear();
    changed_.notify_all();
    return changed_.wait_for(lock, wait, [&] { return ended_; });
  }

 private:
  void run() {
    ca_context* context = nullptr;
    if (ca_context_create(&context) == CA_SUCCESS) {
      ca_context_change_props(context, CA_PROP_APPLICATION_NAME, "murmel", nullptr);
    } else {
      context = nullptr;
    }
    for (;;) {
      Call call;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopping_ || !calls_.empty(); });
        if (stopping_) break;
        call = std::move(calls_.front());
        calls_.pop_front();
      }
      if (context) call(context);
      std::lock_guard lock(mutex_);
      ++done_;
      changed_.notify_all();
    }
    if (context) ca_context_destroy(context);
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Call> calls_;
  uint64_t asked_ = 0;
  uint64_t done_ = 0;
  bool stopping_ = false;
  bool ended_ = false;
};

namespace {

class CanberraCue final : public SoundCue {
 public:
  CanberraCue(std::shared_ptr<CanberraSoundPlayer::Worker> worker, uint32_t id, QByteArray name)
      : worker_(std::move(worker)), id_(id), name_(std::move(name)) {}

  void prepare() override {
    worker_->ask([name = name_](ca_context* context) {
      ca_context_cache(context, CA_PROP_EVENT_ID, name.constData(), CA_PROP_CANBERRA_XDG_THEME_NAME,
                       CanberraSoundPlayer::themeName, nullptr);
    });
  }
  void stop() override {
    worker_->ask([id = id_](ca_context* context) { ca_context_cancel(context, id); });
  }
  void play() override {
    auto asked = std::chrono::steady_clock::now();
    worker_->ask([id = id_, name = name_, asked](ca_context* context) {
      if (std::chrono::steady_clock::now() - asked > CanberraSoundPlayer::playDeadline) return;
      ca_context_play(context, id, CA_PROP_EVENT_ID, name.constData(),
                      CA_PROP_CANBERRA_XDG_THEME_NAME, CanberraSoundPlayer::themeName, nullptr);
    });
  }

 private:
  std::shared_ptr<CanberraSoundPlayer::Worker> worker_;
  uint32_t id_;
  QByteArray name_;
};

}  // namespace

CanberraSoundPlayer::CanberraSoundPlayer()
    : worker_(std::make_shared<Worker>()), thread_(worker_->start()) {}

CanberraSoundPlayer::~CanberraSoundPlayer() {
  if (worker_->stop(endWait)) {
    thread_.join();
  } else {
    // Still inside libcanberra, waiting for a server that does not answer: the program must
    // not wait for it to end. The thread keeps the worker alive and ends when the call returns.
    thread_.detach();
  }
}

bool CanberraSoundPlayer::hasSound(const QString& name) {
  for (const char* extension : {".oga", ".ogg", ".wav"}) {
    QString path = QStringLiteral("sounds/%1/stereo/%2%3").arg(themeName, name, extension);
    if (!QStandardPaths::locate(QStandardPaths::GenericDataLocation, path).isEmpty()) return true;
  }
  return false;
}

std::unique_ptr<SoundCue> CanberraSoundPlayer::makeCue(const QString& name) {
  return std::make_unique<CanberraCue>(worker_, nextCueId_++, name.toUtf8());
}

bool CanberraSoundPlayer::waitUntilIdle(std::chrono::milliseconds timeout) {
  return worker_->waitUntilIdle(timeout);
}

}  // namespace platform

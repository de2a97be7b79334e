/*
 * Lends the clipboard for one paste. The constructor saves the old contents and puts the text in,
 * and expectPaste arms a fetch watch. waitForPasteFetch suspends until fetchSeen or the loop's
 * timer calls resumeWaiter, and restore puts the saved contents back once. resumeWaiter cancels
 * the timer and clears waiter_ before resuming, so whichever of the fetch or the timeout comes
 * second finds no waiter.
 */
#include "Sources/Paste/ClipboardHandoff.h"

namespace murmel {

struct ClipboardHandoff::FetchAwaiter {
  ClipboardHandoff& handoff;
  double limit;
  // A fetch seen before the await skips both the suspension and the timer.
  bool await_ready() const noexcept { return handoff.fetched_; }
  void await_suspend(std::coroutine_handle<> handle) {
    handoff.waiter_ = handle;
    handoff.limit_ = handoff.loop_.after(limit, [&handoff = handoff] { handoff.resumeWaiter(); });
  }
  void await_resume() const noexcept {}
};

ClipboardHandoff::ClipboardHandoff(platform::Clipboard& clipboard, platform::MainLoop& loop,
                                   const QString& text, ClipboardHandoffSettings settings)
    : clipboard_(clipboard), loop_(loop), settings_(settings), saved_(clipboard.contents()) {
  clipboard_.setContents(platform::ClipboardContents::fromText(text));
}

// Cancels the timer and the watch so that neither callback reaches a destroyed handoff.
ClipboardHandoff::~ClipboardHandoff() {
  limit_.cancel();
  if (watching_) clipboard_.stopWatchingFetches();
}

void ClipboardHandoff::expectPaste() {
  fetched_ = false;
  watching_ = clipboard_.watchFetches([this] { fetchSeen(); });
}

platform::Task<void> ClipboardHandoff::waitForPasteFetch() {
  double limit = watching_ ? settings_.fetchLimit : settings_.pauseWithoutWatch;
  co_await FetchAwaiter{*this, limit};
}

bool ClipboardHandoff::restore() {
  if (watching_) clipboard_.stopWatchingFetches();
  watching_ = false;
  if (restored_ || saved_.isEmpty() || !clipboard_.holdsOurContents()) return false;
  clipboard_.setContents(saved_);
  restored_ = true;
  return true;
}

void ClipboardHandoff::fetchSeen() {
  watching_ = false;
  fetched_ = true;
  resumeWaiter();
}

void ClipboardHandoff::resumeWaiter() {
  limit_.cancel();
  if (auto waiter = std::exchange(waiter_, nullptr)) waiter.resume();
}

}  // namespace murmel

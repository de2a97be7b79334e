/*
 * Registers touchpads and turns their contact frames into the four-finger dictation gesture.
 * Frames reach processFrame through the shared relay, which start() points at this object and
 * stop() detaches; device-change notices are posted to the main loop and dropped once the monitor
 * is gone. Each frame counts distinct finger ids, records where a hold began, checks for a swipe,
 * then advances the gesture held in gestureActive_, holdingFour_, isLocked_, lockNeedsLiftFirst_
 * and swipeCancelled_. One 0.05-second timer, vignetteTimer_, drives either the hold toward the
 * first lock or the relock after an unlock, never both. A thirty-second watchdog and wake and
 * unlock signals renew the device registrations.
 */
#include "Sources/Triggers/TrackpadGestureMonitor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "Platform/Desktop/Logging/ConsoleLog.h"
#include "Platform/Desktop/Session/SystemEvents.h"
#include "Sources/Triggers/ContactFrameRelay.h"

namespace murmel {

namespace {

void log(const std::string& message) {
  platform::ConsoleLog::out("TrackpadGesture: " + message);
}

}  // namespace

TrackpadGestureMonitor::TrackpadGestureMonitor(platform::MainLoop& loop,
                                               platform::MultitouchDevices& devices,
                                               platform::SystemEvents& systemEvents,
                                               std::unique_ptr<VignetteDisplay> screenVignette,
                                               QObject* parent)
    : QObject(parent),
      loop_(loop),
      source_(devices),
      systemEvents_(systemEvents),
      screenVignette_(std::move(screenVignette)),
      relay_(std::make_shared<ContactFrameRelay>(loop)) {}

// stop() detaches the relay receiver, the device callback and the timers, all of which capture
// this.
TrackpadGestureMonitor::~TrackpadGestureMonitor() {
  stop();
}

std::optional<ContactLayout> TrackpadGestureMonitor::detectedLayout() const {
  return relay_->detectedLayout();
}

// --- Devices ---

void TrackpadGestureMonitor::start() {
  // reportedMissing_ is cleared so that a missing touchpad is logged once more for this start.
  if (isStarted_) return;
  isStarted_ = true;
  reportedMissing_ = false;
  relay_->setReceiver([this](const std::vector<TouchPoint>& touches) { processFrame(touches); });
  source_.setDevicesChangedCallback(
      [post = loop_.postTarget(), alive = std::weak_ptr<bool>(alive_), this] {
        post->post([alive, this] {
          if (alive.lock()) onDevicesChanged();
        });
      });
  // A start with no touchpad still arms the watchdog below, whose ticks keep trying to register
  // one.
  registerDevices();
  watchdogTimer_ = loop_.every(watchdogInterval, [this] { watchdogTick(); });
  wakeConnection_ = connect(&systemEvents_, &platform::SystemEvents::systemWoke, this,
                            [this] { reregisterDevices("system wake"); });
  unlockConnection_ = connect(&systemEvents_, &platform::SystemEvents::screenUnlocked, this,
                              [this] { reregisterDevices("screen unlock"); });
}

void TrackpadGestureMonitor::stop() {
  watchdogTimer_.cancel();
  watchdogTimer_ = {};
  disconnect(wakeConnection_);
  disconnect(unlockConnection_);
  source_.setDevicesChangedCallback(nullptr);
  unregisterDevices();
  resetState();
  isStarted_ = false;
  relay_->setReceiver(nullptr);
}

void TrackpadGestureMonitor::registerDevices() {
  if (!source_.isAvailable()) {
    // std::exchange logs only the first miss since the last success or start.
    if (!std::exchange(reportedMissing_, true)) log("evdev unavailable");
    return;
  }
  std::vector<platform::MultitouchDevices::DeviceId> found = source_.deviceList();
  if (found.empty()) {
    if (!std::exchange(reportedMissing_, true)) log("No touchpad found");
    return;
  }
  reportedMissing_ = false;
  for (const auto& device : found) {
    // Every device shares the relay's one frame callback, so frames from all touchpads feed a
    // single gesture.
    source_.registerContactFrameCallback(device, relay_->frameCallback());
    source_.startDevice(device);
    devices_.push_back(device);
  }
  // The registration counts as a sign of life for the relay, whose last frame time the watchdog
  // reads.
  relay_->noteSignOfLife();
  log("Active (" + std::to_string(devices_.size()) + " device(s))");
}

void TrackpadGestureMonitor::unregisterDevices() {
  for (const auto& device : devices_) {
    source_.unregisterContactFrameCallback(device);
    source_.stopDevice(device);
  }
  devices_.clear();
}

void TrackpadGestureMonitor::reregisterDevices(const std::string& reason) {
  // With nothing registered there is nothing to renew: only a touchpad that has appeared since is
  // worth a registration (its absence was told already).
  if (devices_.empty() && (!source_.isAvailable() || source_.deviceList().empty())) return;
  // Everything is unregistered before registering again, so a device is not registered twice.
  log("Re-registering devices (" + reason + ")");
  unregisterDevices();
  registerDevices();
}

void TrackpadGestureMonitor::watchdogTick() {
  if (!isStarted_) return;
  // Example: with devices registered and the last frame 150 s ago, 150 > 120 re-registers, while
  // at 60 s the tick returns; with no devices every tick tries, and reregisterDevices returns
  // early until a touchpad is listed.
  double silence = loop_.now() - relay_->lastFrameTime();
  if (!devices_.empty() && !(silence > silenceBeforeReregistering)) return;
  reregisterDevices("watchdog (no callbacks for " +
                    std::to_string(static_cast<long long>(silence)) + "s)");
}

void TrackpadGestureMonitor::onDevicesChanged() {
  if (!isStarted_) return;
  std::vector<platform::MultitouchDevices::DeviceId> listed = source_.deviceList();
  // The same list in the same order needs nothing; any difference re-registers all devices.
  if (listed == devices_) return;
  // A list with no new device, including one only reordered, is logged as a removal.
  bool added = std::any_of(listed.begin(), listed.end(), [this](const auto& device) {
    return std::find(devices_.begin(), devices_.end(), device) == devices_.end();
  });
  reregisterDevices(added ? "touchpad added" : "touchpad removed");
}

// --- Gesture ---

TrackpadGestureMonitor::GestureState TrackpadGestureMonitor::gestureState() const {
  // A cancelled swipe wins over everything; paused means one to three fingers rest while the
  // gesture goes on.
  if (swipeCancelled_) return GestureState::cancelled;
  if (!gestureActive_) return GestureState::idle;
  if (isLocked_)
    return lockNeedsLiftFirst_ ? GestureState::lockedAwaitingLift : GestureState::locked;
  return holdingFour_ ? GestureState::holding : GestureState::paused;
}

void TrackpadGestureMonitor::processFrame(const std::vector<TouchPoint>& touches) {
  std::set<std::int64_t> identifiers;
  // Fingers are counted by distinct id, so two records with one id count once.
  for (const TouchPoint& touch : touches) identifiers.insert(touch.id);
  int count = static_cast<int>(identifiers.size());
  lastFrameCount_ = count;
  // Start positions come from the first frame with four or more fingers, before detectGesture
  // starts the gesture.
  if (count > 3 && !gestureActive_ && !swipeCancelled_) recordStartPositions(touches);
  if (gestureActive_) {
    // try_emplace keeps a finger's first position; a finger joining later gets the one from the
    // frame it appears in.
    for (const TouchPoint& touch : touches) startPositions_.try_emplace(touch.id, touch.x, touch.y);
  }
  // The swipe check runs first, so a swipe ends the gesture before this frame's count is applied.
  checkSwipeMovement(touches);
  detectGesture(touches, count);
}

void TrackpadGestureMonitor::recordStartPositions(const std::vector<TouchPoint>& touches) {
  startPositions_.clear();
  for (const TouchPoint& touch : touches) startPositions_[touch.id] = {touch.x, touch.y};
}

void TrackpadGestureMonitor::checkSwipeMovement(const std::vector<TouchPoint>& touches) {
  if (!gestureActive_ || !holdingFour_ || isLocked_ || !fourFingerHoldStart_) return;
  if (!(loop_.now() - *fourFingerHoldStart_ > swipeGracePeriod)) return;
  for (const TouchPoint& touch : touches) {
    auto start = startPositions_.find(touch.id);
    if (start == startPositions_.end()) continue;
    float dx = touch.x - start->second.first;
    float dy = touch.y - start->second.second;
    float distance = std::sqrt(dx * dx + dy * dy);
    if (distance > swipeThreshold) {
      char text[64];
      std::snprintf(text, sizeof text, "Swipe detected (%.3f), cancelling",
                    static_cast<double>(distance));
      log(text);
      swipeCancelled_ = true;
      endGesture();
      return;
    }
  }
}

void TrackpadGestureMonitor::detectGesture(const std::vector<TouchPoint>& touches, int count) {
  // After a swipe nothing starts again until a frame with no fingers.
  if (swipeCancelled_) {
    if (count == 0) {
      swipeCancelled_ = false;
      startPositions_.clear();
    }
    return;
  }
  if (isLocked_) {
    // The fingers that locked must all lift first; only a later frame with four or more then
    // unlocks.
    if (lockNeedsLiftFirst_) {
      if (count == 0) lockNeedsLiftFirst_ = false;
    } else if (count > 3) {
      unlock(touches);
    }
    return;
  }
  // Five or more fingers count the same as four throughout.
  if (count > 3 && !gestureActive_) startGesture();
  if (!gestureActive_) return;
  if (count >= 4) {
    if (holdingFour_) return;
    // Back to four fingers after fewer: the countdown starts again; the dictation goes on.
    holdingFour_ = true;
    fourFingerHoldStart_ = loop_.now();
    lockProgress_ = 0;
    recordStartPositions(touches);
    screenVignette_->show(vignetteProgress_, std::nullopt, 0.0f);
    startVignetteTimer();
  } else if (count >= 1) {
    if (!holdingFour_) return;
    holdingFour_ = false;
    fourFingerHoldStart_.reset();
    startPositions_.clear();
    stopHoldTimer();
    vignetteProgress_ = 0;
    lockProgress_ = 0;
    screenVignette_->show(0.0f);
  } else {
    // A frame with no fingers ends the gesture, which calls onDismissed.
    endGesture();
  }
}

void TrackpadGestureMonitor::startGesture() {
  gestureActive_ = true;
  holdingFour_ = true;
  fourFingerHoldStart_ = loop_.now();
  vignetteProgress_ = 0;
  lockProgress_ = 0;
  screenVignette_->show(0.0f, std::nullopt, 0.0f);
  startVignetteTimer();
  // Limits onFourFingersDown to once per gesture; endGesture and resetState clear the flag.
  if (!recordingTriggered_) {
    recordingTriggered_ = true;
    if (onFourFingersDown) onFourFingersDown();
  }
}

void TrackpadGestureMonitor::unlock(const std::vector<TouchPoint>& touches) {
  setLocked(false);
  lockProgress_ = 0;
  vignetteProgress_ = 1;
  screenVignette_->show(1.0f, false, 0.0f);
  log("Unlocked");
  holdingFour_ = true;
  // The hold clock restarts, so relockTick measures from this unlock.
  fourFingerHoldStart_ = loop_.now();
  // Fingers put down again land elsewhere than where the gesture began.
  recordStartPositions(touches);
  // From here lifting all fingers ends the gesture and holding four locks it again.
  startRelockTimer();
}

void TrackpadGestureMonitor::startVignetteTimer() {
  stopHoldTimer();
  // Both modes use vignetteTimer_; stopHoldTimer cancels whichever runs, so only one ticks at a
  // time.
  vignetteTimer_ = loop_.every(0.05, [this] { holdTick(); });
}

void TrackpadGestureMonitor::startRelockTimer() {
  stopHoldTimer();
  vignetteTimer_ = loop_.every(0.05, [this] { relockTick(); });
}

void TrackpadGestureMonitor::holdTick() {
  if (!holdingFour_ || isLocked_ || !fourFingerHoldStart_) return;
  // Example: held 2.0 s gives (2.0 − 1.25) / (3.0 − 1.25) ≈ 0.43; at 3.0 s progress reaches 1 and
  // the gesture locks.
  float held = static_cast<float>(loop_.now() - *fourFingerHoldStart_);
  float progress = 0;
  if (held < dimDelay) {
    vignetteProgress_ = 0;
    lockProgress_ = 0;
  } else {
    progress = std::min((held - dimDelay) / (lockDuration - dimDelay), 1.0f);
    vignetteProgress_ = progress;
    lockProgress_ = progress;
    if (progress >= 1) {
      lock();
      return;
    }
  }
  screenVignette_->show(progress, std::nullopt, progress);
}

void TrackpadGestureMonitor::relockTick() {
  if (!holdingFour_ || isLocked_ || !fourFingerHoldStart_) return;
  double elapsed = loop_.now() - *fourFingerHoldStart_;
  float progress = 0;
  if (elapsed < relockDelay) {
    lockProgress_ = 0;
  } else {
    // Example: 2.0 s after unlock, (2.0 − 0.5) / 3.0 = 0.5; relocking takes 3.5 s from the unlock,
    // since the ramp spans all of lockDuration after relockDelay.
    progress = std::min(static_cast<float>((elapsed - relockDelay) / lockDuration), 1.0f);
    lockProgress_ = progress;
    if (progress >= 1) {
      lock();
      return;
    }
  }
  // The vignette stays full while relocking; only the lock progress moves.
  vignetteProgress_ = 1;
  screenVignette_->show(1.0f, false, progress);
}

void TrackpadGestureMonitor::lock() {
  setLocked(true);
  lockProgress_ = 1;
  vignetteProgress_ = 1;
  // The fingers that locked are still down, so they must lift before an unlock can happen.
  lockNeedsLiftFirst_ = true;
  // No timer runs while locked; unlock starts the relock timer.
  stopHoldTimer();
  screenVignette_->show(1.0f, true, 1.0f);
  log("Locked");
}

void TrackpadGestureMonitor::endGesture() {
  gestureActive_ = false;
  holdingFour_ = false;
  setLocked(false);
  lockNeedsLiftFirst_ = false;
  lockProgress_ = 0;
  startPositions_.clear();
  fourFingerHoldStart_.reset();
  stopHoldTimer();
  vignetteProgress_ = 0;
  recordingTriggered_ = false;
  screenVignette_->beginSlowFade(slowFadeDuration);
  // onDismissed comes after every field is cleared, so a callback reading gestureState sees idle,
  // or cancelled after a swipe.
  if (onDismissed) onDismissed();
}

void TrackpadGestureMonitor::resetState() {
  // Unlike endGesture it also clears swipeCancelled_, hides the vignette at once and calls neither
  // callback.
  gestureActive_ = false;
  holdingFour_ = false;
  setLocked(false);
  lockNeedsLiftFirst_ = false;
  recordingTriggered_ = false;
  swipeCancelled_ = false;
  lockProgress_ = 0;
  vignetteProgress_ = 0;
  startPositions_.clear();
  fourFingerHoldStart_.reset();
  stopHoldTimer();
  screenVignette_->hide();
}

void TrackpadGestureMonitor::dictationEndedElsewhere() {
  if (!gestureActive_) return;
  resetState();
  // Example: with three fingers in the last frame the gesture counts as cancelled, so those
  // fingers start nothing until a frame with none; with no fingers it is idle at once.
  swipeCancelled_ = lastFrameCount_ > 0;
}

void TrackpadGestureMonitor::stopHoldTimer() {
  vignetteTimer_.cancel();
  vignetteTimer_ = {};
}

void TrackpadGestureMonitor::setLocked(bool locked) {
  // isLockedChanged is emitted only on a real change.
  if (isLocked_ == locked) return;
  isLocked_ = locked;
  emit isLockedChanged(isLocked_);
}

}  // namespace murmel

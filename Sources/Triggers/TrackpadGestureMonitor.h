#pragma once

#include <QMetaObject>
#include <QObject>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Input/MultitouchDevices.h"
#include "Platform/MainLoop/MainLoop.h"
#include "Sources/Dictation/TouchpadTrigger.h"
#include "Sources/Indicators/Vignette/VignetteDisplay.h"
#include "Sources/Triggers/ContactLayout.h"
#include "Sources/Triggers/TouchPoint.h"

namespace platform {
class SystemEvents;
}

namespace murmel {

class ContactFrameRelay;

// The four-finger touchpad gesture. Four or more fingers resting on a touchpad start a dictation
// (onFourFingersDown); lifting them ends it (onDismissed). Held for three seconds the gesture
// locks, so the fingers can be lifted while the user speaks; four fingers put down again unlock it,
// after which lifting ends it and holding locks it again. A swipe (a finger moving far from where
// the hold began) cancels. A screen-edge vignette shows the hold and the lock.
//
// Devices are registered at start(), again after a wake or an unlock, when touchpads come or go,
// and by a watchdog after two minutes without frames. Main thread only.
class TrackpadGestureMonitor final : public QObject, public TouchpadTrigger {
  Q_OBJECT
  Q_PROPERTY(bool isLocked READ isLocked NOTIFY isLockedChanged)

 public:
  enum class GestureState { idle, holding, paused, lockedAwaitingLift, locked, cancelled };

  TrackpadGestureMonitor(platform::MainLoop& loop, platform::MultitouchDevices& devices,
                         platform::SystemEvents& systemEvents,
                         std::unique_ptr<VignetteDisplay> screenVignette,
                         QObject* parent = nullptr);
  ~TrackpadGestureMonitor() override;
  Q_DISABLE_COPY_MOVE(TrackpadGestureMonitor)

  // onFourFingersDown and onDismissed are called synchronously from inside frame handling. The
  // monitor calls onDismissed at the end of every gesture that called onFourFingersDown.

  void start() override;
  void stop();

  // The dictation that this gesture started was ended another way (the dictation key): the
  // gesture ends without onDismissed, its vignette goes, and fingers still resting start nothing
  // until they have all been lifted.
  void dictationEndedElsewhere() override;
  // The end of every stop: the vignette's slow fade, if one runs, gives way to a quick fade-out.
  void finishVignetteFade() override { screenVignette_->finishFade(); }

  // One contact frame's touches, in arrival order.
  void processFrame(const std::vector<TouchPoint>& touches);
  // Clears every gesture value and hides the vignette; calls nothing.
  void resetState();

  bool isLocked() const { return isLocked_; }
  bool isStarted() const { return isStarted_; }
  GestureState gestureState() const;
  VignetteDisplay& screenVignette() { return *screenVignette_; }
  const std::vector<platform::MultitouchDevices::DeviceId>& devices() const { return devices_; }
  std::optional<ContactLayout> detectedLayout() const;

  static constexpr float lockDuration = 3.0f;
  static constexpr float dimDelay = 1.25f;
  static constexpr float swipeThreshold = 0.18f;
  static constexpr double swipeGracePeriod = 0.3;
  static constexpr double relockDelay = 0.5;
  static constexpr double slowFadeDuration = 8.0;
  static constexpr double watchdogInterval = 30.0;
  static constexpr double silenceBeforeReregistering = 120.0;

 signals:
  void isLockedChanged(bool locked);

 private:
  // Devices.
  void registerDevices();
  void unregisterDevices();
  void reregisterDevices(const std::string& reason);
  void watchdogTick();
  void onDevicesChanged();

  // Gesture.
  void recordStartPositions(const std::vector<TouchPoint>& touches);
  void checkSwipeMovement(const std::vector<TouchPoint>& touches);
  void detectGesture(const std::vector<TouchPoint>& touches, int count);
  void startGesture();
  void unlock(const std::vector<TouchPoint>& touches);
  void startVignetteTimer();
  void startRelockTimer();
  void holdTick();
  void relockTick();
  void lock();
  void endGesture();
  void stopHoldTimer();
  void setLocked(bool locked);

  platform::MainLoop& loop_;
  platform::MultitouchDevices& source_;
  platform::SystemEvents& systemEvents_;
  std::unique_ptr<VignetteDisplay> screenVignette_;
  std::shared_ptr<ContactFrameRelay> relay_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // for work posted by the reader

  std::vector<platform::MultitouchDevices::DeviceId> devices_;
  bool isStarted_ = false;
  bool reportedMissing_ = false;  // the absence of touchpads is told once
  platform::TimerHandle watchdogTimer_;
  QMetaObject::Connection wakeConnection_;
  QMetaObject::Connection unlockConnection_;

  bool isLocked_ = false;
  bool gestureActive_ = false;
  bool holdingFour_ = false;
  std::optional<double> fourFingerHoldStart_;
  platform::TimerHandle vignetteTimer_;
  float vignetteProgress_ = 0;
  float lockProgress_ = 0;
  bool lockNeedsLiftFirst_ = false;
  bool recordingTriggered_ = false;
  std::map<std::int64_t, std::pair<float, float>> startPositions_;
  bool swipeCancelled_ = false;
  int lastFrameCount_ = 0;
};

}  // namespace murmel

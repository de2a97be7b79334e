#pragma once

#include <QObject>
#include <functional>
#include <optional>

#include "Platform/Input/InputAccess.h"
#include "Platform/Input/KeyGrab.h"
#include "Platform/Input/KeyReader.h"
#include "Platform/MainLoop/MainLoop.h"
#include "Platform/MainLoop/TimerHandle.h"

namespace murmel {

// Turns the dictation key into reports for its owner: a short press (on release), the progress
// of a long hold, the cancellation of a hold, and a long press of five seconds. The key is taken
// from every other program with a grab where that can be made, else only watched on the
// keyboards; both need access to the key, which is polled for every two seconds while it is
// missing. Everything here runs on the main thread.
class MediaKeyMonitor final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isEnabled READ isEnabled NOTIFY isEnabledChanged)
  Q_PROPERTY(bool accessibilityGranted READ accessibilityGranted NOTIFY accessibilityGrantedChanged)
  Q_PROPERTY(bool keyMissing READ keyMissing NOTIFY keyMissingChanged)

 public:
  struct Backends {
    platform::KeyGrab& grab;      // takes the key from other programs
    platform::KeyReader& reader;  // only watches it, when the grab cannot be made
    platform::InputAccess& access;
  };

  static constexpr double longPressDuration = 5.0;
  static constexpr double holdShowDelay = 0.5;
  static constexpr double holdTickInterval = 1.0 / 30.0;
  static constexpr double permissionPollInterval = 2.0;

  MediaKeyMonitor(platform::MainLoop& loop, Backends backends, QObject* parent = nullptr);
  ~MediaKeyMonitor() override;
  Q_DISABLE_COPY_MOVE(MediaKeyMonitor)

  // The grab or the watching is installed.
  bool isEnabled() const { return isEnabled_; }
  // Set together with isEnabled when watching was installed; false when access is missing, when
  // nothing could be installed, and after retryPermissions().
  bool accessibilityGranted() const { return accessibilityGranted_; }
  // The watching is installed, yet no keyboard in use has the key: none of the keyboards read
  // reports it (keyboards plugged in later count), or the X11 keymap of the grab has no symbol
  // for it. False while nothing is installed, since then nothing is known.
  bool keyMissing() const { return keyMissing_; }

  // Set by the owner before start(); each is called on the main thread and may be left empty.
  std::function<void()> onMicrophoneButtonPress;  // a short press ended
  std::function<void()> onMicrophoneLongPress;    // held five seconds, once per press
  std::function<void(double)> onHoldProgress;     // 0.1 to 1.0, each tick after half a second
  std::function<void()> onHoldCancelled;          // released, or the press was abandoned

  // Installs the watching when access is there, else polls for it. Nothing while enabled.
  void start();
  // Removes whatever is installed and the poll; a press in progress is abandoned.
  void stop();
  // Stops, asks for access (showing the user how to get it) and starts again.
  void retryPermissions();

  void handleDictationKeyDown();
  void handleDictationKeyUp();

 signals:
  void isEnabledChanged(bool isEnabled);
  void accessibilityGrantedChanged(bool accessibilityGranted);
  void keyMissingChanged(bool keyMissing);

 private:
  enum class Installed { nothing, grab, reader };

  void startPermissionPolling();
  void pollPermission();
  bool startKeyGrab();
  // The number of keyboards read that report the key; nothing when the reader does not run.
  std::optional<size_t> startKeyReader();
  void handleKey(platform::KeyTransition transition);
  void handleGrabDisabled();
  void tickHold();
  void resetPress();
  void setEnabled(bool enabled);
  void setAccessibilityGranted(bool granted);
  void setKeyMissing(bool missing);

  platform::MainLoop& loop_;
  Backends backends_;
  bool isEnabled_ = false;
  bool accessibilityGranted_ = false;
  bool keyMissing_ = false;
  Installed installed_ = Installed::nothing;
  platform::TimerHandle permissionPollTimer_;

  std::optional<double> keyDownTime_;  // on the main loop's clock; none while the key is up
  platform::TimerHandle holdTimer_;
  bool longPressFired_ = false;
};

}  // namespace murmel

/*
 * Turns key transitions from either backend into press reports for the owner. start() checks
 * access; without it a two-second poll repeats until access appears and then calls start() again.
 * With access it tries the X11 grab first and falls back to the evdev reader, and installed_
 * records which one runs so that stop() and the device callbacks touch only that one. Both
 * backends feed handleKey: a press records its time and a thirty-per-second timer reports hold
 * progress and fires the long press at five seconds, while an earlier release reports a short
 * press. The three properties signal only on a real change.
 */
#include "Sources/Triggers/MediaKeyMonitor.h"

#include <algorithm>
#include <string>

#include "Platform/Desktop/Logging/ConsoleLog.h"
#include "Platform/Desktop/Logging/SystemLogger.h"
#include "Sources/App/ApplicationInfo.h"

namespace murmel {

namespace {

using platform::ConsoleLog;

// Built on first use and kept for the program's lifetime, tagged with the application id.
const platform::SystemLogger& logger() {
  static const platform::SystemLogger instance(ApplicationInfo::applicationId().toStdString(),
                                               "MediaKey");
  return instance;
}

// The system log: standard error and syslog. A line that the logger above also writes reaches
// syslog through the logger alone (at the logger's level), so the journal holds it once.
void systemLog(const std::string& line) {
  ConsoleLog::err(line);
  logger().notice(line);
}

const char* yesNo(bool value) {
  return value ? "YES" : "NO";
}

}  // namespace

MediaKeyMonitor::MediaKeyMonitor(platform::MainLoop& loop, Backends backends, QObject* parent)
    : QObject(parent), loop_(loop), backends_(backends) {}

MediaKeyMonitor::~MediaKeyMonitor() {
  // An owner that is going away wants no more reports.
  onMicrophoneButtonPress = nullptr;
  onMicrophoneLongPress = nullptr;
  onHoldProgress = nullptr;
  onHoldCancelled = nullptr;
  // stop() runs after the handlers are cleared, so the onHoldCancelled that resetPress may call
  // reaches nobody.
  stop();
}

void MediaKeyMonitor::start() {
  // A second start while enabled does nothing; while still polling, startPermissionPolling's guard
  // keeps a second timer from being made.
  if (isEnabled_) return;
  bool trusted = backends_.access.hasAccess();
  std::string startLine = "🎹 Starting media key monitor... hasInputAccess=";
  systemLog(startLine + yesNo(trusted));
  // The same start line goes to the logger again with true or false in place of YES or NO.
  logger().notice(startLine + (trusted ? "true" : "false"));

  if (!trusted) {
    setAccessibilityGranted(false);
    systemLog("⚠️  Access to input devices not granted — starting permission poll");
    startPermissionPolling();
    return;
  }

  // Access is there now, so a poll still running is no longer wanted.
  permissionPollTimer_.cancel();
  permissionPollTimer_ = {};
  if (startKeyGrab()) {
    installed_ = Installed::grab;
    setAccessibilityGranted(true);
    setEnabled(true);
    logger().notice("✅ Dictation key monitor active via X11 key grab");
    ConsoleLog::err("✅ Dictation key monitor active via X11 key grab");
    // With the grab, the key counts as missing when the X11 keymap has no symbol for it.
    setKeyMissing(!backends_.grab.keymapHasKey());
    return;
  }

  logger().error("⚠️  X11 key grab failed, trying evdev monitor...");
  ConsoleLog::err("⚠️  X11 key grab failed, trying evdev monitor...");
  // Reached only when the grab failed; the reader's count of keyboards that report the key decides
  // keyMissing.
  if (auto devices = startKeyReader()) {
    installed_ = Installed::reader;
    setAccessibilityGranted(true);
    setEnabled(true);
    logger().notice("✅ Dictation key monitor active via evdev monitor");
    ConsoleLog::err("✅ Dictation key monitor active via evdev monitor");
    setKeyMissing(*devices == 0);
    return;
  }

  // Neither backend runs and no poll is started, so only another start() or retryPermissions()
  // tries again.
  setAccessibilityGranted(false);
  logger().error("❌ Could not start any keyboard monitor");
  ConsoleLog::err("❌ Could not start any keyboard monitor");
}

void MediaKeyMonitor::startPermissionPolling() {
  if (permissionPollTimer_.isActive()) return;
  // The timer keeps firing until pollPermission finds access and cancels it, or stop() does.
  permissionPollTimer_ = loop_.every(permissionPollInterval, [this] { pollPermission(); });
}

void MediaKeyMonitor::pollPermission() {
  if (isEnabled_ || !backends_.access.hasAccess()) return;
  systemLog("✅ Access to input devices granted (detected by poll)");
  permissionPollTimer_.cancel();
  permissionPollTimer_ = {};
  start();
}

void MediaKeyMonitor::retryPermissions() {
  stop();
  setEnabled(false);
  setAccessibilityGranted(false);
  // The result is only logged; start() checks access again itself.
  bool trusted = backends_.access.requestAccess();
  systemLog(std::string("🔄 retryPermissions: requestInputAccess=") + yesNo(trusted));
  start();
}

bool MediaKeyMonitor::startKeyGrab() {
  systemLog("🔧 Attempting XGrabKey(root window, every lock modifier)...");
  platform::KeyGrab::Handlers handlers{
      .onKey = [this](platform::KeyTransition transition) { handleKey(transition); },
      .onDisabled = [this] { handleGrabDisabled(); }};
  // The handlers capture this; the destructor's stop() removes the grab before the monitor is
  // gone.
  if (!backends_.grab.start(std::move(handlers))) {
    systemLog("❌ XGrabKey failed: " + backends_.grab.failureReason());
    return false;
  }
  systemLog("✅ X11 key grab created successfully");
  return true;
}

std::optional<size_t> MediaKeyMonitor::startKeyReader() {
  systemLog("🔧 Installing evdev monitors...");
  auto status = backends_.reader.start(
      {.onKey = [this](platform::KeyTransition transition) { handleKey(transition); },
       .onDevicesChanged =
           [this](size_t devices) {
             // Device changes update keyMissing only while the reader is the installed backend;
             // during start installed_ is still nothing, so start applies the first count itself.
             if (installed_ == Installed::reader) setKeyMissing(devices == 0);
           }});
  systemLog("📡 evdev monitors installed (devices=" + std::to_string(status.devices) +
            ", hotplug=" + yesNo(status.hotplug) + ")");
  // Keyboards plugged in later count: with none open yet, following the folder is enough.
  if (status.devices == 0 && !status.hotplug) return std::nullopt;
  // Example: no devices but hotplug returns 0, so the reader stays and keyMissing becomes true; no
  // devices and no hotplug returns nothing and start gives up on the reader.
  return status.devices;
}

void MediaKeyMonitor::handleKey(platform::KeyTransition transition) {
  // Every transition other than up counts as a press; a press while one is held is ignored
  // downstream.
  if (transition == platform::KeyTransition::up) {
    handleDictationKeyUp();
  } else {
    handleDictationKeyDown();
  }
}

void MediaKeyMonitor::handleGrabDisabled() {
  // Events may have been lost meanwhile, the release among them: the press starts afresh.
  resetPress();
  // The grab is re-enabled only while it is still the installed backend.
  if (installed_ == Installed::grab) backends_.grab.reenable();
}

void MediaKeyMonitor::handleDictationKeyDown() {
  if (keyDownTime_) return;  // auto-repeat of a held key
  // keyDownTime_ also serves as the held flag for tickHold, handleDictationKeyUp and resetPress.
  keyDownTime_ = loop_.now();
  longPressFired_ = false;
  holdTimer_ = loop_.every(holdTickInterval, [this] { tickHold(); });
}

void MediaKeyMonitor::tickHold() {
  if (!keyDownTime_) return;
  // Example: 2.5 s into a hold, progress is 2.5 / 5 = 0.5; before 0.5 s nothing is reported, and
  // the value is capped at 1.0.
  double held = loop_.now() - *keyDownTime_;
  if (held >= holdShowDelay && onHoldProgress) {
    onHoldProgress(std::min(held / longPressDuration, 1.0));
  }
  // longPressFired_ makes the long press fire once per press; cancelling the timer ends the ticks,
  // so progress stops while the key stays down.
  if (held >= longPressDuration && !longPressFired_) {
    longPressFired_ = true;
    holdTimer_.cancel();
    holdTimer_ = {};
    systemLog("🎉 Long press detected (5s hold)");
    if (onMicrophoneLongPress) onMicrophoneLongPress();
  }
}

void MediaKeyMonitor::handleDictationKeyUp() {
  // A release without its press (seen twice, or pressed before the monitor started) is no press.
  if (!keyDownTime_) return;
  holdTimer_.cancel();
  holdTimer_ = {};
  // Read before the reset below, since it decides whether this release is a short press.
  bool wasLongPress = longPressFired_;
  keyDownTime_.reset();
  longPressFired_ = false;
  // A release after a long press reports nothing more, not even onHoldCancelled.
  if (wasLongPress) return;
  // Every release under five seconds reports the cancelled hold first, then the short press.
  if (onHoldCancelled) onHoldCancelled();
  if (onMicrophoneButtonPress) onMicrophoneButtonPress();
}

void MediaKeyMonitor::resetPress() {
  holdTimer_.cancel();
  holdTimer_ = {};
  // The owner is told only when a press had begun and not yet become a long press.
  bool countdownMayShow = keyDownTime_ && !longPressFired_;
  keyDownTime_.reset();
  longPressFired_ = false;
  if (countdownMayShow && onHoldCancelled) onHoldCancelled();
}

void MediaKeyMonitor::stop() {
  permissionPollTimer_.cancel();
  permissionPollTimer_ = {};
  // Only the installed backend is stopped; a monitor still waiting for access has nothing to
  // remove.
  if (installed_ == Installed::grab) backends_.grab.stop();
  if (installed_ == Installed::reader) backends_.reader.stop();
  installed_ = Installed::nothing;
  setEnabled(false);
  // installed_ is already nothing here, so this change is signalled but not logged.
  setKeyMissing(false);
  ConsoleLog::out("Media key monitor stopped");
  // resetPress runs last, so a press in progress still reaches onHoldCancelled, except from the
  // destructor, which cleared it.
  resetPress();
}

void MediaKeyMonitor::setEnabled(bool enabled) {
  if (isEnabled_ == enabled) return;
  isEnabled_ = enabled;
  emit isEnabledChanged(enabled);
}

// Said each time it changes while the key is watched, so that the log shows when a keyboard with
// the key came or went.
void MediaKeyMonitor::setKeyMissing(bool missing) {
  if (keyMissing_ == missing) return;
  keyMissing_ = missing;
  // While nothing is installed the change is signalled but not logged.
  if (installed_ != Installed::nothing) {
    systemLog(missing ? "⚠️  No keyboard in use has the dictation key"
                      : "⌨️  A keyboard with the dictation key is in use");
  }
  emit keyMissingChanged(missing);
}

void MediaKeyMonitor::setAccessibilityGranted(bool granted) {
  if (accessibilityGranted_ == granted) return;
  accessibilityGranted_ = granted;
  emit accessibilityGrantedChanged(granted);
}

}  // namespace murmel

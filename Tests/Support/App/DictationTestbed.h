#pragma once

// The settings, the dictation flow and the launch on the manual clock with recording doubles
// around them. Every double, and
// every line the application prints, goes into one event log in the order it happened, each
// entry with the loop's time: "0.40 🔉 Volume dimmed: 0.60 → 0.0060".

#include <memory>
#include <string>
#include <vector>

#include "Platform/Desktop/Display/SessionType.h"
#include "Platform/Input/KeyEventPoster.h"
#include "Platform/MainLoop/ManualMainLoop.h"
#include "Sources/App/Startup.h"
#include "Sources/Audio/MicrophoneManager.h"
#include "Sources/Audio/SoundManager.h"
#include "Sources/Audio/VolumeManager.h"
#include "Sources/Dictation/AppState.h"
#include "Sources/Paste/AccessibilityHelper.h"
#include "Sources/Settings/Settings.h"
#include "Sources/Triggers/MediaKeyMonitor.h"
#include "Tests/Support/App/DictationDoubles.h"
#include "Tests/Support/App/EventLog.h"
#include "Tests/Support/App/FakeActiveWindow.h"
#include "Tests/Support/App/FakeFocusedElement.h"
#include "Tests/Support/App/FakeInputDevices.h"
#include "Tests/Support/App/FakeKeyBackends.h"
#include "Tests/Support/App/FakeOutputVolume.h"
#include "Tests/Support/App/FakeScreens.h"
#include "Tests/Support/App/InMemoryPreferences.h"
#include "Tests/Support/App/RecordingSyntheticKeys.h"
#include "Tests/Support/TemporaryDirectory.h"

namespace testsupport {

// Everything the settings, the flow and the launch work with, as doubles (or real components over
// doubles), before they are made: a test sets up preferences, marker and devices, then calls
// launch(), which makes the settings and the flow and runs the launch as the program does.
class DictationTestbed {
 public:
  DictationTestbed();
  ~DictationTestbed();

  void launch();
  murmel::Settings& settings() { return *settings_; }
  murmel::AppState& appState() { return *appState_; }

  // The dictation key: a short press (down, up), or held for the seconds.
  void pressKey();
  void holdKey(double seconds);
  // Runs what is posted, then moves the clock.
  void advance(double seconds) { loop.advance(seconds); }
  // The windows: the one in front at a start, another one in front later.
  static constexpr platform::WindowRef editor{.id = 0x100, .pid = 10};
  static constexpr platform::WindowRef terminal{.id = 0x200, .pid = 20};

  platform::ManualMainLoop loop;
  EventLog log{loop};
  TemporaryDirectory runtimeFolder;
  LoggingMarker marker{runtimeFolder.path() / "murmel-recording", log};
  InMemoryPreferences preferences;

  std::vector<std::string> keyJournal;
  FakeKeyGrab keyGrab{keyJournal};
  FakeKeyReader keyReader{keyJournal};
  FakeInputAccess keyAccess{keyJournal};
  murmel::MediaKeyMonitor mediaKeyMonitor{loop, {keyGrab, keyReader, keyAccess}};

  RecordingTouchpad touchpad{log};
  RecordingRecognizer recognizer{loop, log};
  FakeInputDevices inputDevices;
  std::unique_ptr<murmel::MicrophoneManager> microphones;
  RecordingSounds soundPlayer{log};
  murmel::SoundManager sounds{soundPlayer};
  FakeOutputVolume output;
  murmel::VolumeManager volume{output};
  RecordingIndicators indicators{log};
  RecordingPanel panel{log};

  FakeActiveWindow activeWindow;
  RecordingClipboard clipboard{log};
  RecordingSyntheticKeys syntheticKeys{loop};
  platform::KeyEventPoster keyPoster{syntheticKeys, loop};
  FakeFocusedElement focusedElement;
  FakeScreens screens;
  std::unique_ptr<murmel::AccessibilityHelper> accessibility;

  FakeLoginItem loginItem;
  RecordingActivationPolicy activationPolicy{log};

 private:
  std::unique_ptr<murmel::Settings> settings_;
  std::unique_ptr<murmel::AppState> appState_;
  std::unique_ptr<murmel::Startup> startup_;
};

}  // namespace testsupport

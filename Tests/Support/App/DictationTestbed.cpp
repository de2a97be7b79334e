/*
 * Sets up the dictation testbed. The constructor prepares the doubles: input access is granted,
 * there is one default output device, one 1920×1080 screen, and the editor and terminal windows,
 * with the editor in front. It also builds the microphone and accessibility components over them.
 * launch() then makes Settings, AppState and Startup in that order, each holding references to
 * earlier members. pressKey() and holdKey() play the dictation key through the fake grab and then
 * run whatever the key handlers posted to the loop.
 */
#include "Tests/Support/App/DictationTestbed.h"

namespace testsupport {

DictationTestbed::DictationTestbed() {
  // The lines show what was dictated, as on a terminal.
  platform::ConsoleLog::forceOutputIsTerminal(true);
  // With access granted, hasAccess() is true and requestAccess() journals "access asked: granted".
  keyAccess.granted = true;
  output.devices["speaker"] = {.name = "Built-in Audio Analog Stereo",
                               .levels = {0.6f},
                               .transport = platform::OutputTransportInfo{
                                   .transport = platform::OutputTransport::builtIn, .detail = {}}};
  // The default must name the key just added to the devices map.
  output.defaultDevice = "speaker";
  microphones = std::make_unique<murmel::MicrophoneManager>(inputDevices, preferences, loop);
  screens.add(QRect(0, 0, 1920, 1080));
  accessibility =
      std::make_unique<murmel::AccessibilityHelper>(murmel::AccessibilityHelper::Facilities{
          .keys = keyPoster, .focusedElement = focusedElement, .screens = screens});
  // Both windows must be open, because FakeActiveWindow::activate() returns false for any window
  // it has not seen opened.
  activeWindow.open(editor);
  activeWindow.open(terminal);
  activeWindow.setActive(editor);
}

// These are torn down in the reverse order of launch(), because Startup and AppState hold
// references to *settings_.
DictationTestbed::~DictationTestbed() {
  startup_.reset();
  appState_.reset();
  settings_.reset();
}

void DictationTestbed::launch() {
  settings_ = std::make_unique<murmel::Settings>(
      murmel::Settings::Facilities{.preferences = preferences, .loginItem = loginItem});
  // AppState takes *settings_ and *accessibility, so this needs settings_ made first and the
  // constructor already run.
  appState_ = std::make_unique<murmel::AppState>(
      murmel::AppState::Collaborators{.loop = loop,
                                      .settings = *settings_,
                                      .mediaKeyMonitor = mediaKeyMonitor,
                                      .trackpadGesture = touchpad,
                                      .recognizer = recognizer,
                                      .sounds = sounds,
                                      .volume = volume,
                                      .indicators = indicators,
                                      .liveTranscriptPanel = panel,
                                      .activeWindow = activeWindow,
                                      .clipboard = clipboard,
                                      .accessibility = *accessibility,
                                      .marker = marker});
  startup_ = std::make_unique<murmel::Startup>(
      murmel::Startup::Objects{.settings = *settings_,
                               .trackpadGesture = touchpad,
                               .mediaKeyMonitor = mediaKeyMonitor,
                               .indicators = indicators,
                               .recognizer = recognizer,
                               .volume = volume,
                               .marker = marker,
                               .activationPolicy = activationPolicy});
}

// Down and up arrive at the same clock time, a hold of zero seconds. Until the grab has been
// started, send() throws std::logic_error.
void DictationTestbed::pressKey() {
  keyGrab.send(platform::KeyTransition::down);
  keyGrab.send(platform::KeyTransition::up);
  loop.runPosted();
}

// The up transition arrives `seconds` later on the manual clock, for example holdKey(0.4) at time
// 0 gives an up at 0.40. The advance also runs whatever the down posted.
void DictationTestbed::holdKey(double seconds) {
  keyGrab.send(platform::KeyTransition::down);
  loop.advance(seconds);
  keyGrab.send(platform::KeyTransition::up);
  loop.runPosted();
}

}  // namespace testsupport

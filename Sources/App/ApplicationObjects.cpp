/*
 * Builds and owns every object of the running program. A private Parts struct holds each object as
 * a member, so the language constructs them top to bottom in declaration order, each wired by
 * reference to the ones above it. They are destroyed bottom to top, with the windows made last and
 * gone first. The constructor then assembles the main window's pages and services, and the public
 * methods forward quit handling to the dictation flow. Lambdas handed out capture Parts by
 * reference, which stays valid because Parts lives on the heap for this object's whole life.
 */
#include "Sources/App/ApplicationObjects.h"

#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>
#include <optional>

#include "Platform/Accessibility/AtspiFocusedElement.h"
#include "Platform/Desktop/Autostart/XdgAutostart.h"
#include "Platform/Desktop/Clipboard/QtClipboard.h"
#include "Platform/Desktop/Clipboard/WaylandClipboard.h"
#include "Platform/Desktop/Display/SessionType.h"
#include "Platform/Desktop/Display/WaylandConnection.h"
#include "Platform/Desktop/Display/X11Display.h"
#include "Platform/Desktop/Http/QtHttpClient.h"
#include "Platform/Desktop/Logging/ConsoleLog.h"
#include "Platform/Desktop/Opening/DesktopSettingsOpener.h"
#include "Platform/Desktop/Opening/QtUrlOpener.h"
#include "Platform/Desktop/Preferences/JsonPreferencesStore.h"
#include "Platform/Desktop/Screens/QtScreens.h"
#include "Platform/Desktop/Session/DBusSystemEvents.h"
#include "Platform/Desktop/Windows/TrayActivationPolicy.h"
#include "Platform/Desktop/Windows/X11ActiveWindow.h"
#include "Platform/Input/EvdevTouchpads.h"
#include "Platform/Input/InputDeviceAccess.h"
#include "Platform/Input/InputPoller.h"
#include "Platform/Input/KeyEventPoster.h"
#include "Platform/Sound/CanberraSoundPlayer.h"
#include "Platform/Sound/PulseAudioCapture.h"
#include "Platform/Sound/PulseConnection.h"
#include "Platform/Sound/PulseInputDevices.h"
#include "Platform/Sound/PulseOutputVolume.h"
#include "Sources/App/AppHomeDictation.h"
#include "Sources/App/ApplicationInfo.h"
#include "Sources/App/CursorManagerIndicators.h"
#include "Sources/App/LiveTranscriptPanelAdapter.h"
#include "Sources/App/ParakeetDictationRecognizer.h"
#include "Sources/App/Startup.h"
#include "Sources/Audio/MicrophoneManager.h"
#include "Sources/Audio/SoundManager.h"
#include "Sources/Audio/VolumeManager.h"
#include "Sources/Dictation/AppState.h"
#include "Sources/Dictation/RecordingMarker.h"
#include "Sources/Indicators/CursorManager.h"
#include "Sources/Indicators/LivePanel/LiveTranscriptPanel.h"
#include "Sources/Indicators/Vignette/ScreenVignetteController.h"
#include "Sources/Indicators/Vignette/VignetteWindow.h"
#include "Sources/Paste/AccessibilityHelper.h"
#include "Sources/Paste/PasteKeys.h"
#include "Sources/Recognition/CustomVocabulary.h"
#include "Sources/Recognition/ModelManager.h"
#include "Sources/Recognition/ParakeetSpeechRecognizer.h"
#include "Sources/Recognition/VelnorModelStore.h"
#include "Sources/Recognition/VelnorRecognizers.h"
#include "Sources/Settings/Settings.h"
#include "Sources/Triggers/DictationKeyBackends.h"
#include "Sources/Triggers/MediaKeyMonitor.h"
#include "Sources/Triggers/TrackpadGestureMonitor.h"
#include "Sources/Updates/UpdateChecker.h"
#include "Sources/Windows/About/AboutView.h"
#include "Sources/Windows/DictationKeyName.h"
#include "Sources/Windows/DictationKeyNotice.h"
#include "Sources/Windows/MainWindow.h"
#include "Sources/Windows/Models/ModelsView.h"
#include "Sources/Windows/Onboarding/OnboardingView.h"
#include "Sources/Windows/Settings/SettingsView.h"
#include "Sources/Windows/Settings/SettingsWindow.h"
#include "Sources/Windows/UI/WindowFocus.h"

namespace murmel {

namespace {

// The words the permission banner's button shows: how to get access to the input devices.
void explainInputAccess(QWidget* parent, platform::SessionType session) {
  // The box's title and text depend on the session type. exec blocks in a nested event loop until
  // the box is closed.
  auto prompt = platform::InputDeviceAccess::prompt(session);
  QMessageBox box(QMessageBox::Information, QString::fromStdString(prompt.title),
                  QString::fromStdString(prompt.body), QMessageBox::Ok, parent);
  ui::WindowFocus::returnWhenClosed(box);
  box.exec();
}

// The dictation key as the home page names it.
QString keyNameForPeople(const platform::DictationKey& key) {
  // The default key gets a plain description instead of its display name; any other key is shown
  // by that name.
  if (key.code == platform::defaultDictationKey().code) return QStringLiteral("microphone icon");
  return dictationKeyDisplayName(key);
}

// The dictation key as printed on the keyboard: the microphone on a dictation key.
QString keyLabel(const platform::DictationKey& key) {
  if (key.code == platform::defaultDictationKey().code) return QStringLiteral("\U0001F399");
  return dictationKeyDisplayName(key);
}

// What the windows say when the dictation key cannot work: its name, and why the key named in
// the environment was not taken.
DictationKeyNotice::Facts keyFacts(const platform::DictationKeyChoice& choice) {
  // When reading the environment raised no problem, environmentProblem is left as an empty
  // QString.
  return {.keyName = dictationKeyDisplayName(choice.key),
          .environmentProblem = QString::fromStdString(choice.problem.value_or(""))};
}

// In a Wayland session the compositor's data control reads and sets the clipboard while another
// program has the focus, which XWayland's bridge of the clipboard does not allow everywhere.
std::unique_ptr<platform::Clipboard> sessionClipboard(
    const std::shared_ptr<platform::X11Display>& display,
    const std::shared_ptr<platform::WaylandConnection>& wayland) {
  // Without a Wayland connection, or when the compositor offers no data control, this falls back
  // to Qt's clipboard over the X display. The result is therefore never null, which matters
  // because appState and the main window dereference it.
  if (wayland) {
    auto clipboard = std::make_unique<platform::WaylandClipboard>(wayland);
    if (clipboard->isOffered()) {
      platform::ConsoleLog::out("📋 Clipboard through the compositor's data control");
      return clipboard;
    }
  }
  return std::make_unique<platform::QtClipboard>(display);
}

}  // namespace

// Members in the order they are made; each may use those above it.
struct ApplicationObjects::Parts {
  // Only the loop and quit come from outside; every other member builds itself from its own
  // default initializer.
  Parts(platform::MainLoop& loop, std::function<void()> quit) : loop(loop), quit(std::move(quit)) {}

  platform::MainLoop& loop;
  std::function<void()> quit;
  platform::JsonPreferencesStore preferences;

  // The desktop: one X connection of our own for keys, clipboard and windows (none outside X11
  // and XWayland), and in a Wayland session one to the compositor.
  platform::SessionType session = platform::currentSessionType();
  // Opened whatever the session; it can be null, which is why primarySelection below tests it
  // before use.
  std::shared_ptr<platform::X11Display> display = platform::X11Display::open();
  // Only a Wayland session opens the compositor connection. Elsewhere it stays null, so
  // sessionClipboard and pasteKeys see no Wayland.
  std::shared_ptr<platform::WaylandConnection> wayland =
      session == platform::SessionType::wayland ? platform::WaylandConnection::open() : nullptr;
  platform::QtScreens screens;
  platform::DBusSystemEvents systemEvents;
  // Must come after display and wayland, since it reads both.
  std::unique_ptr<platform::Clipboard> clipboard = sessionClipboard(display, wayland);
  // What xterm and rxvt paste with their paste key; only X11 programs (XWayland's too) read it.
  std::unique_ptr<platform::Clipboard> primarySelection =
      display ? std::make_unique<platform::QtClipboard>(display,
                                                        platform::QtClipboard::Selection::primary)
              : nullptr;
  platform::X11ActiveWindow activeWindow{display};
  platform::QtUrlOpener urls;

  // Sound.
  std::shared_ptr<platform::PulseConnection> pulse = std::make_shared<platform::PulseConnection>();
  // Capture, the input device list and the output volume all share the one pulse connection made
  // just above.
  platform::PulseAudioCapture capture{pulse, loop};
  platform::PulseInputDevices inputs{pulse, loop};
  platform::PulseOutputVolume outputVolume{pulse};
  platform::CanberraSoundPlayer player;
  MicrophoneManager microphones{inputs, preferences, loop};
  SoundManager sounds{player};
  VolumeManager volume{outputVolume};

  // The speech engine.
  VelnorModelStore modelStore{loop};
  VelnorRecognizers engines{loop};
  CustomVocabulary vocabulary{preferences};
  ModelManager models{preferences, modelStore};
  // The on-screen indicators; the bubble follows the caret the paste helper finds (made below).
  CursorManager cursor{
      {.loop = loop, .screens = screens, .systemEvents = systemEvents, .caretPosition = [this] {
         // Runs only when the cursor asks for the caret. accessibility is declared further down,
         // so this must not be called while Parts is still being constructed.
         return accessibility.getCaretScreenPosition();
       }}};
  CursorManagerIndicators indicators{cursor};
  // The recognizer reports audio levels to the indicators. The dictation adapter and the live
  // panel below both read from it.
  ParakeetSpeechRecognizer recognizer{{.loop = loop,
                                       .capture = capture,
                                       .modelManager = models,
                                       .modelStore = modelStore,
                                       .recognizers = engines,
                                       .vocabulary = vocabulary,
                                       .levels = indicators}};
  ParakeetDictationRecognizer dictationRecognizer{recognizer, models};
  LiveTranscriptPanel livePanel{{.loop = loop,
                                 .screens = screens,
                                 .systemEvents = systemEvents,
                                 .transcriptSource = recognizer}};
  LiveTranscriptPanelAdapter liveTranscript{livePanel};

  // The triggers. Their readers share the poller's thread, which outlives them.
  platform::InputPoller inputPoller;
  // Picked to suit the session, then dereferenced on the next line.
  std::unique_ptr<DictationKeyBackends> keyBackends =
      DictationKeyBackends::forThisSession(loop, inputPoller, session);
  MediaKeyMonitor keyMonitor{loop, keyBackends->backends()};
  platform::EvdevTouchpads touchpads{inputPoller};
  // The touchpad monitor takes ownership of its vignette controller, which draws through a window
  // factory on the same loop.
  TrackpadGestureMonitor touchpad{loop, touchpads, systemEvents,
                                  std::make_unique<ScreenVignetteController>(
                                      loop, screens, VignetteWindow::factory(loop, systemEvents))};

  // The paste.
  PasteKeys pasteKeys{{.type = session, .x11 = display, .wayland = wayland}};
  // Posts whichever paste keys pasteKeys found usable for this session and its display
  // connections.
  platform::KeyEventPoster keyPoster{pasteKeys.keys(), loop};
  platform::AtspiFocusedElement focusedElement{activeWindow};
  // primarySelection is null when there is no X display. ownWindowHasFocus asks Qt whether any of
  // this program's windows holds the focus.
  AccessibilityHelper accessibility{
      {.keys = keyPoster,
       .focusedElement = focusedElement,
       .screens = screens,
       .noPasteKeys = pasteKeys.unavailableReason(),
       .activeWindow = &activeWindow,
       .primarySelection = primarySelection.get(),
       .loop = &loop,
       .ownWindowHasFocus = [] { return QGuiApplication::focusWindow() != nullptr; }}};

  // The program's place on the desktop.
  platform::XdgAutostart loginItem = platform::XdgAutostart::forThisProgram(
      ApplicationInfo::applicationId(), ApplicationInfo::programName(),
      {ApplicationInfo::formerApplicationId()});
  // The tray's callbacks capture this. showWindow does nothing until the constructor has made the
  // main window, and showSettings makes the settings window on first use.
  platform::TrayActivationPolicy activationPolicy{
      // The program's own icon, which reads on light and dark panels alike.
      {.icon = QIcon(QStringLiteral(":/murmel/icon/murmel.svg")),
       .toolTip = QStringLiteral("murmel"),
       .showWindow = [this] { showWindow(); },
       .showSettings = [this] { showSettings(); },
       .quit = [this] { quit(); }}};
  RecordingMarker marker = RecordingMarker::inRuntimeFolder();

  // Settings wraps the preferences and the autostart entry; both are declared above it, so they
  // outlive it.
  Settings settings{{.preferences = preferences, .loginItem = loginItem}};
  // The dictation flow joins the triggers, the recognizer, sound, volume, the indicators, the
  // clipboard and the paste. clipboard is dereferenced here, which holds because sessionClipboard
  // always returns an object.
  AppState appState{{.loop = loop,
                     .settings = settings,
                     .mediaKeyMonitor = keyMonitor,
                     .trackpadGesture = touchpad,
                     .recognizer = dictationRecognizer,
                     .sounds = sounds,
                     .volume = volume,
                     .indicators = indicators,
                     .liveTranscriptPanel = liveTranscript,
                     .activeWindow = activeWindow,
                     .clipboard = *clipboard,
                     .accessibility = accessibility,
                     .marker = marker}};
  Startup startup{{.settings = settings,
                   .trackpadGesture = touchpad,
                   .mediaKeyMonitor = keyMonitor,
                   .indicators = indicators,
                   .recognizer = dictationRecognizer,
                   .volume = volume,
                   .marker = marker,
                   .activationPolicy = activationPolicy}};

  // The windows.
  platform::QtHttpClient http{loop};
  UpdateChecker updates{http, UpdateChecker::buildSettings()};
  AppHomeDictation home{
      {.settings = settings, .appState = appState, .recognizer = recognizer, .models = models}};
  platform::DesktopSettingsOpener settingsOpener;
  // Declared last, so both windows are destroyed first, before any object their views hold
  // references to. window is set in the ApplicationObjects constructor, and settingsWindow on the
  // first showSettings.
  std::unique_ptr<MainWindow> window;
  std::unique_ptr<SettingsWindow> settingsWindow;

  // The main window's pages over the objects they show.
  MainWindow::Pages pages();
  // The settings page's objects, for the main window's page and the settings window alike.
  SettingsView::Objects settingsObjects();

  void showWindow() {
    // Does nothing while window is still null, for example when the tray calls in before
    // construction has finished.
    if (window) ui::WindowFocus::bringToFront(*window);
  }

  void showSettings() {
    // Made once and then kept, so later calls present the same window. It is added to the
    // activation policy only at creation, so it is registered a single time.
    if (!settingsWindow) {
      settingsWindow = std::make_unique<SettingsWindow>(settingsObjects());
      settingsWindow->setQuit(quit);
      activationPolicy.addWindow(settingsWindow.get());
    }
    settingsWindow->present();
  }
};

SettingsView::Objects ApplicationObjects::Parts::settingsObjects() {
  // Reads the dictation key from the environment on every call, so each settings view gets the key
  // as it stands at that moment.
  return {.settings = settings,
          .micManager = microphones,
          .vocabulary = vocabulary,
          .volume = volume,
          .dictationKeyName = dictationKeyDisplayName(platform::dictationKeyFromEnvironment().key),
          .dictation = &appState};
}

MainWindow::Pages ApplicationObjects::Parts::pages() {
  Parts& p = *this;
  // The environment is read once here. The onboarding label and facts are captured by value, so
  // every onboarding page made later shows this one reading.
  platform::DictationKeyChoice choice = platform::dictationKeyFromEnvironment();
  const platform::DictationKey& key = choice.key;
  MainWindow::Pages pages;
  // The page makers capture Parts by reference and run later, when the main window builds a page.
  // Parts outlives the window, which is destroyed before it.
  pages.models = [&p](QWidget* parent) { return new ModelsView(p.models, parent); };
  pages.settings = [&p](QWidget* parent) { return new SettingsView(p.settingsObjects(), parent); };
  pages.about = [](QWidget* parent) { return new AboutView(parent); };
  pages.onboarding = [&p, label = keyLabel(key), facts = keyFacts(choice)](
                         QWidget* parent, std::function<void()> finished) {
    auto* view = new OnboardingView({.settings = p.settings,
                                     .preferences = p.preferences,
                                     .desktopSettings = p.settingsOpener,
                                     .keyMonitor = p.keyMonitor,
                                     .dictationKeyLabel = label,
                                     .keyFacts = facts},
                                    parent);
    // The view is the connection's context, so the connection goes away with the view; finished
    // runs once, when onboarding completes.
    QObject::connect(view, &OnboardingView::completed, view, std::move(finished));
    return view;
  };
  pages.keyName = keyNameForPeople(key);
  pages.keyFacts = keyFacts(choice);
  return pages;
}

ApplicationObjects::ApplicationObjects(platform::MainLoop& loop, std::function<void()> quit)
    : parts_(std::make_unique<Parts>(loop, std::move(quit))) {
  Parts& p = *parts_;
  if (p.session == platform::SessionType::wayland)
    platform::ConsoleLog::out(p.pasteKeys.startLine());
  MainWindow::Pages pages = p.pages();
  // Built after Parts is complete, so every service and page maker sees finished objects.
  // showInputAccessHelp reads p.window only when clicked, by which time it has been set.
  p.window = std::make_unique<MainWindow>(
      MainWindow::Services{
          .home = p.home,
          .clipboard = *p.clipboard,
          .keyMonitor = p.keyMonitor,
          .updates = p.updates,
          .preferences = p.preferences,
          .urls = p.urls,
          .showInputAccessHelp = [&p] { explainInputAccess(p.window.get(), p.session); },
          .openSettings = [&p] { p.showSettings(); },
          .quit = p.quit},
      std::move(pages));
  // Both the main window and a settings window made later are registered with the same activation
  // policy.
  p.activationPolicy.addWindow(p.window.get());
}

ApplicationObjects::~ApplicationObjects() = default;

MainWindow& ApplicationObjects::mainWindow() {
  // Never null after construction, since the constructor always sets window.
  return *parts_->window;
}

void ApplicationObjects::showMainWindow() {
  parts_->showWindow();
}

platform::Task<> ApplicationObjects::finishPastesBeforeQuit() {
  return parts_->appState.finishPastesBeforeQuit();
}

void ApplicationObjects::hurryQuit() {
  parts_->appState.hurryQuit();
}

void ApplicationObjects::prepareForQuit() {
  if (preparedForQuit_) return;
  preparedForQuit_ = true;
  parts_->appState.prepareForQuit();
}

}  // namespace murmel

#include "Sources/App/DictationApp.h"

#include <QApplication>
#include <cstdlib>
#include <thread>
#include <utility>

#include "Platform/Desktop/Logging/ConsoleLog.h"
#include "Platform/Desktop/Session/RuntimeFolder.h"
#include "Sources/App/ApplicationInfo.h"
#include "Sources/App/ApplicationObjects.h"

namespace murmel {

using platform::ConsoleLog;

namespace {

const char* const anotherInstanceLine =
    "⚠️  Another instance of murmel is already running — exiting";

// The program whose clean-up an exit() outside the event loop still runs: Qt's X11 platform ends
// the process that way when the X server goes away, and so does Xlib on our own connection.
DictationApp* exitingApp = nullptr;
std::thread::id mainThread;

void prepareForQuitAtExit() {
  // State of the main thread is touched on the main thread only.
  if (exitingApp && std::this_thread::get_id() == mainThread) exitingApp->prepareForQuit();
}

}  // namespace

DictationApp::DictationApp(QApplication& application) : application_(application) {}

// Engine work still running (a download, a transcription) uses the process-wide objects: it ends
// before they go, and queued work never starts.
DictationApp::~DictationApp() {
  loop_.stopEngineWork();
  // What waited for the stopped work (a model load awaiting its download) resumes with its error
  // and ends now, while the objects it uses are still there.
  loop_.runPostedWork();
  if (exitingApp == this) exitingApp = nullptr;
}

int DictationApp::run() {
  // The guard comes before anything else of the program exists.
  if (auto status = keepToOneInstance()) return *status;
  startServices();
  showMainWindow();
  return application_.exec();
}

std::optional<int> DictationApp::keepToOneInstance() {
  auto folder = platform::RuntimeFolder::path();
  if (!folder) {
    ConsoleLog::out("⚠️  No private runtime folder; running without the single-instance check");
    return std::nullopt;
  }
  guard_ = std::make_unique<SingleInstanceGuard>(*folder, ApplicationInfo::applicationId(), loop_);
  switch (guard_->takeLock()) {
    case SingleInstanceGuard::Outcome::anotherInstance:
      return runAsSecondInstance();
    case SingleInstanceGuard::Outcome::unavailable:
      // Not taken for another instance: a stray file must not keep the program from running.
      // Without the lock, an instance that answers on the socket still counts.
      ConsoleLog::out("⚠️  Could not take the single-instance lock " +
                      guard_->lockPath().string() + " (" + guard_->problem() +
                      "); running without it");
      if (guard_->askOnceToShow()) {
        ConsoleLog::out(anotherInstanceLine);
        return 0;
      }
      listenForLaterLaunches();
      return std::nullopt;
    case SingleInstanceGuard::Outcome::onlyInstance:
      listenForLaterLaunches();
      return std::nullopt;
  }
  return std::nullopt;
}

void DictationApp::listenForLaterLaunches() {
  if (!guard_->listen()) {
    ConsoleLog::out(
        "⚠️  Could not listen for later launches; they will not bring this window forward");
  }
  connect(guard_.get(), &SingleInstanceGuard::showRequested, this, [this] {
    ConsoleLog::out("🪟 Another launch asked for the main window");
    showMainWindow();
  });
}

int DictationApp::runAsSecondInstance() {
  ConsoleLog::out(anotherInstanceLine);
  auto asking = [](SingleInstanceGuard& guard, QApplication& application) -> platform::Task<> {
    co_await guard.askRunningInstanceToShow();
    application.quit();
  };
  auto task = asking(*guard_, application_);
  if (!task.isDone()) application_.exec();
  return 0;
}

void DictationApp::startServices() {
  // Closing the window leaves the program running in the background, as a dictation utility;
  // launching it again (or the tray icon) brings the window back.
  application_.setQuitOnLastWindowClosed(false);
  // One way to end: SIGTERM, SIGINT, the tray menu and Ctrl+Q all quit the event loop (once a
  // dictation being pasted is done), and the clean-up runs once, just before it returns.
  auto quit = [this] { requestQuit(); };
  // Taken over before anything starts, so that a SIGTERM during start-up also ends cleanly (it
  // is acted on once the event loop runs).
  termination_ = std::make_unique<platform::TerminationSignals>([quit](int) { quit(); });
  objects_ = std::make_unique<ApplicationObjects>(loop_, quit);
  connect(&application_, &QApplication::aboutToQuit, this, [this] { prepareForQuit(); });
  static const bool exitHookInstalled = std::atexit(prepareForQuitAtExit) == 0;
  if (exitHookInstalled) {
    mainThread = std::this_thread::get_id();
    exitingApp = this;
  }
}

void DictationApp::requestQuit() {
  if (!objects_) {
    application_.quit();
    return;
  }
  if (std::exchange(quitRequested_, true)) {
    objects_->hurryQuit();
    return;
  }
  (void)quitWhenPastesAreDone();
}

platform::Task<> DictationApp::quitWhenPastesAreDone() {
  co_await objects_->finishPastesBeforeQuit();
  application_.quit();
}

void DictationApp::prepareForQuit() {
  if (objects_) objects_->prepareForQuit();
}

void DictationApp::showMainWindow() {
  objects_->showMainWindow();
}

}  // namespace murmel

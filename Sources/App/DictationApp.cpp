#include "Sources/App/DictationApp.h"

#include <QApplication>

#include "Platform/Desktop/ConsoleLog.h"
#include "Platform/Desktop/RuntimeFolder.h"
#include "Sources/App/ApplicationInfo.h"
#include "Sources/App/ApplicationObjects.h"

namespace murmel {

using platform::ConsoleLog;

DictationApp::DictationApp(QApplication& application) : application_(application) {}

DictationApp::~DictationApp() = default;

int DictationApp::run() {
  // The guard comes before anything else of the program exists.
  auto folder = platform::RuntimeFolder::path();
  if (!folder) {
    ConsoleLog::out("⚠️  No private runtime folder; running without the single-instance check");
  } else {
    guard_ =
        std::make_unique<SingleInstanceGuard>(*folder, ApplicationInfo::applicationId(), loop_);
    switch (guard_->takeLock()) {
      case SingleInstanceGuard::Outcome::anotherInstance:
        return runAsSecondInstance();
      case SingleInstanceGuard::Outcome::unavailable:
        ConsoleLog::out("⚠️  Could not take the single-instance lock in " + folder->string() +
                        "; running without it");
        guard_.reset();
        break;
      case SingleInstanceGuard::Outcome::onlyInstance:
        if (!guard_->listen()) {
          ConsoleLog::out(
              "⚠️  Could not listen for later launches; they will not bring this "
              "window forward");
        }
        connect(guard_.get(), &SingleInstanceGuard::showRequested, this, [this] {
          ConsoleLog::out("🪟 Another launch asked for the main window");
          showMainWindow();
        });
        break;
    }
  }
  startServices();
  showMainWindow();
  return application_.exec();
}

int DictationApp::runAsSecondInstance() {
  ConsoleLog::out("⚠️  Another instance of murmel is already running — exiting");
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
  objects_ = std::make_unique<ApplicationObjects>(loop_);
  connect(&application_, &QApplication::aboutToQuit, this, [this] { objects_->prepareForQuit(); });
  termination_ =
      std::make_unique<platform::TerminationSignals>([this](int) { application_.quit(); });
}

void DictationApp::showMainWindow() {
  objects_->showMainWindow();
}

}  // namespace murmel

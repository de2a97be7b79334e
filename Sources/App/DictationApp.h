#pragma once

#include <QObject>
#include <QPointer>
#include <memory>
#include <optional>

#include "Platform/Desktop/Session/TerminationSignals.h"
#include "Platform/MainLoop/QtMainLoop.h"
#include "Platform/MainLoop/Task.h"
#include "Sources/App/ApplicationObjects.h"
#include "Sources/App/SingleInstanceGuard.h"

class QApplication;

namespace murmel {

// The running program: refuses to run a second instance, then makes the process-wide objects and
// shows the main window. Only this class (through main) creates the shared instances.
class DictationApp final : public QObject {
  Q_OBJECT

 public:
  explicit DictationApp(QApplication& application);
  ~DictationApp() override;
  Q_DISABLE_COPY_MOVE(DictationApp)

  // Runs the program to its end and returns the process's exit status.
  int run();
  // Before the program ends, however it ends (quit, SIGTERM or SIGINT, or an exit() when the X
  // server goes away): the output volume back, the recording marker gone. Runs once.
  void prepareForQuit();

 private:
  // Takes the single-instance lock; the exit status when this launch is to end here.
  std::optional<int> keepToOneInstance();
  int runAsSecondInstance();
  // Serves later launches' requests to show the main window.
  void listenForLaterLaunches();
  void startServices();
  void showMainWindow();
  // Every way of quitting comes here: a dictation being pasted may finish first (within a limit);
  // asked again, the program ends at once.
  void requestQuit();
  platform::Task<> quitWhenPastesAreDone();

  QApplication& application_;
  platform::QtMainLoop loop_;
  std::unique_ptr<SingleInstanceGuard> guard_;
  std::unique_ptr<ApplicationObjects> objects_;
  std::unique_ptr<platform::TerminationSignals> termination_;
  bool quitRequested_ = false;
};

}  // namespace murmel

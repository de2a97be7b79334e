#pragma once

#include <QObject>
#include <QPointer>
#include <memory>

#include "Platform/Desktop/TerminationSignals.h"
#include "Platform/MainLoop/QtMainLoop.h"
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

 private:
  int runAsSecondInstance();
  void startServices();
  void showMainWindow();

  QApplication& application_;
  platform::QtMainLoop loop_;
  std::unique_ptr<SingleInstanceGuard> guard_;
  std::unique_ptr<ApplicationObjects> objects_;
  std::unique_ptr<platform::TerminationSignals> termination_;
};

}  // namespace murmel

#include <QApplication>

#include "Platform/Desktop/ConsoleLog.h"
#include "Sources/App/ApplicationInfo.h"
#include "Sources/App/DictationApp.h"
#include "Sources/App/DisplayCheck.h"

int main(int argc, char* argv[]) {
  // Qt aborts the process when it finds no display; say why instead.
  if (auto problem = murmel::displayProblem()) {
    platform::ConsoleLog::err(*problem);
    return 1;
  }
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("murmel"));
  QApplication::setApplicationVersion(murmel::ApplicationInfo::version());
  QApplication::setDesktopFileName(murmel::ApplicationInfo::applicationId());
  murmel::DictationApp dictation(application);
  return dictation.run();
}

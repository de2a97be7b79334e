#include <QApplication>
#include <QIcon>
#include <csignal>
#include <cstdio>

#include "Platform/Desktop/Logging/ConsoleLog.h"
#include "Sources/App/ApplicationInfo.h"
#include "Sources/App/CommandLine.h"
#include "Sources/App/DictationApp.h"
#include "Sources/App/DisplayCheck.h"
#include "Sources/App/ModelImportCommand.h"
#include "Sources/App/QtPlatformChoice.h"

#if defined(__SANITIZE_ADDRESS__)
// Sanitizer builds only: when the X server goes away, Qt and Xlib end the process with exit(),
// and what fontconfig allocated for the fonts Qt looked up is still held then. Not ours to free.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
#endif

int main(int argc, char* argv[]) {
  // A log reader that goes away (`murmel | head`) must not end a running dictation program: a
  // write into the closed pipe fails quietly instead.
  std::signal(SIGPIPE, SIG_IGN);
  // Everything but the program itself is answered without a display, for scripts and package
  // checks.
  const auto command = murmel::CommandLine::parse(argc, argv);
  switch (command.action) {
    case murmel::CommandLine::Action::printVersion:
      platform::ConsoleLog::out("murmel " + murmel::ApplicationInfo::version().toStdString());
      return 0;
    case murmel::CommandLine::Action::printHelp:
      std::fputs(murmel::CommandLine::usage().c_str(), stdout);
      return 0;
    case murmel::CommandLine::Action::usageError:
      platform::ConsoleLog::err(command.problem);
      return murmel::CommandLine::usageErrorStatus;
    case murmel::CommandLine::Action::importModel:
      // A machine without network gets its model from a file: no window, no single-instance wait.
      return murmel::ModelImportCommand::run(command.file);
    case murmel::CommandLine::Action::runProgram:
      break;
  }
  // In a Wayland session the windows go through XWayland where there is one.
  murmel::applyQtPlatformChoice();
  // Qt aborts the process when it finds no display; say why instead.
  if (auto problem = murmel::displayProblem()) {
    platform::ConsoleLog::err(*problem);
    return 1;
  }
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("murmel"));
  QApplication::setApplicationVersion(murmel::ApplicationInfo::version());
  QApplication::setDesktopFileName(murmel::ApplicationInfo::applicationId());
  // The window and taskbar show the program's own icon.
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/murmel/icon/murmel.svg")));
  murmel::DictationApp dictation(application);
  return dictation.run();
}

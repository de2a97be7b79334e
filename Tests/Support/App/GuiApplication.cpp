#include "Tests/Support/App/GuiApplication.h"

#include <QApplication>

namespace testsupport {

QApplication& guiApplication() {
  static int argc = 1;
  static char name[] = "murmel-tests";
  static char* argv[] = {name, nullptr};
  static QApplication* application = new QApplication(argc, argv);
  return *application;
}

}  // namespace testsupport

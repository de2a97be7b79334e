/*
 * Forwards to the shared offscreen application.
 */
#include "Tests/Support/App/GuiApplication.h"

#include "Tests/Support/App/TestApplication.h"

namespace testsupport {

QApplication& guiApplication() {
  return TestApplication::offscreen();
}

}  // namespace testsupport

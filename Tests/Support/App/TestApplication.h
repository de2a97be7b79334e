#pragma once

#include <QApplication>
#include <string>

namespace testsupport {

// The one Qt application object of a test program, made when a test first needs it, on the
// platform that test asks for: "offscreen" (no server at all), or "xcb" on the display of the
// test's own X server. Asking for another platform or display ends the application there is and
// makes a new one; its windows go with it.
//
//   QApplication& app = testsupport::TestApplication::offscreen();
//   QApplication& app = testsupport::TestApplication::onDisplay(xvfb.display());
//
// An XvfbServer ends the application on its display before the server stops.
class TestApplication {
 public:
  static QApplication& offscreen();
  static QApplication& onDisplay(const std::string& display);

  // "offscreen" or "xcb", and the X display ("" offscreen); empty when there is no application.
  static std::string platform();
  static std::string display();

  // Ends the application (when there is one), or only when it runs on the display.
  static void end();
  static void endOnDisplay(const std::string& display);

 private:
  static QApplication& make(const std::string& platform, const std::string& display);
};

}  // namespace testsupport

/*
 * Answers from the environment, plus one trial X connection, whether windows can be opened before
 * Qt starts.
 */
#include "Sources/App/DisplayCheck.h"

#include <X11/Xlib.h>

#include <cstdlib>

namespace murmel {

namespace {

// An unset variable and an empty one count the same, so DISPLAY= is taken as no display.
bool isSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

std::optional<std::string> displayProblem() {
  // A platform chosen by hand (offscreen, wayland, ...) is Qt's to check.
  if (isSet("QT_QPA_PLATFORM") || isSet("WAYLAND_DISPLAY")) return std::nullopt;
  if (!isSet("DISPLAY")) {
    return "murmel needs a graphical session, but neither DISPLAY nor WAYLAND_DISPLAY is set. "
           "Start it from your desktop (or headless under Xvfb: xvfb-run -a murmel).";
  }
  // This connection only proves that the server accepts a connection, and it is closed at once.
  Display* connection = XOpenDisplay(nullptr);
  if (connection == nullptr) {
    // getenv cannot return null here, because isSet("DISPLAY") held above.
    return std::string("murmel cannot connect to the X display \"") + std::getenv("DISPLAY") +
           "\". Is the X server running, and may this user connect to it?";
  }
  XCloseDisplay(connection);
  return std::nullopt;
}

}  // namespace murmel

/*
 * Chooses and applies Qt's platform. chooseQtPlatform receives the environment and the X check as
 * functions, and applyQtPlatformChoice supplies the real getenv and a trial XOpenDisplay.
 */
#include "Sources/App/QtPlatformChoice.h"

#include <X11/Xlib.h>

#include <cstdlib>

#include "Platform/Desktop/Logging/ConsoleLog.h"

namespace murmel {

QtPlatformChoice chooseQtPlatform(const platform::EnvironmentLookup& environment,
                                  const std::function<bool()>& x11Reachable) {
  // With QT_QPA_PLATFORM set, or outside Wayland, nothing is chosen and Qt's own default stands.
  if (environment("QT_QPA_PLATFORM") || !environment("WAYLAND_DISPLAY")) return {};
  // xcb is chosen only when DISPLAY is set and the server answers; if either fails, the choice
  // falls to wayland.
  if (environment("DISPLAY") && x11Reachable()) return {.platform = "xcb", .line = std::nullopt};
  return {.platform = "wayland",
          .line =
              "⚠️  No XWayland in this Wayland session: murmel's windows use the Wayland "
              "platform, where an indicator would take the focus from the window you dictate "
              "into, so no indicators are shown"};
}

void applyQtPlatformChoice() {
  auto environment = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    // An empty value counts as unset, as in DisplayCheck.
    if (!value || !*value) return std::nullopt;
    return std::string(value);
  };
  auto x11Reachable = [] {
    Display* connection = XOpenDisplay(nullptr);
    if (!connection) return false;
    XCloseDisplay(connection);
    return true;
  };
  QtPlatformChoice choice = chooseQtPlatform(environment, x11Reachable);
  if (choice.line) platform::ConsoleLog::out(*choice.line);
  // The overwrite flag is 1, yet nothing set by hand is replaced, because a platform is chosen
  // only when QT_QPA_PLATFORM was unset.
  if (choice.platform) ::setenv("QT_QPA_PLATFORM", choice.platform->c_str(), 1);
}

}  // namespace murmel

#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Platform/Desktop/Display/SessionType.h"

namespace murmel {

// Qt's platform for the program, chosen before Qt starts. In a Wayland session the program stays
// an X11 client through XWayland, where its indicator windows can be placed, kept above and kept
// from taking the focus, and where its clipboard and accessibility work as on X11. Without
// XWayland it takes Qt's Wayland platform and says what that costs (no indicators).
struct QtPlatformChoice {
  std::optional<std::string> platform;  // the value for QT_QPA_PLATFORM; nothing: Qt's own choice
  std::optional<std::string> line;      // what to tell the user at start
};

// A platform set by hand (QT_QPA_PLATFORM) is kept. `x11Reachable` says whether the X display
// named by DISPLAY takes connections.
QtPlatformChoice chooseQtPlatform(const platform::EnvironmentLookup& environment,
                                  const std::function<bool()>& x11Reachable);

// Makes the choice for this process: sets QT_QPA_PLATFORM and prints the line.
void applyQtPlatformChoice();

}  // namespace murmel

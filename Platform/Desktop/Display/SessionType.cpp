/*
 * Works out the kind of graphical session from the environment, with the lookup passed in so the
 * rule runs on any set of variables.
 */
#include "Platform/Desktop/Display/SessionType.h"

#include <cstdlib>

namespace platform {

SessionType sessionTypeFrom(const EnvironmentLookup& environment) {
  auto declared = environment("XDG_SESSION_TYPE");
  if (declared == "wayland") return SessionType::wayland;
  if (declared == "x11") return SessionType::x11;
  // Any other declared value, such as "tty", falls through to the display variables, where Wayland
  // wins when both are set.
  if (environment("WAYLAND_DISPLAY")) return SessionType::wayland;
  if (environment("DISPLAY")) return SessionType::x11;
  return SessionType::unknown;
}

SessionType currentSessionType() {
  return sessionTypeFrom([](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    // An empty value counts as unset.
    if (!value || !*value) return std::nullopt;
    return std::string(value);
  });
}

const char* sessionTypeName(SessionType type) {
  switch (type) {
    case SessionType::x11:
      return "x11";
    case SessionType::wayland:
      return "wayland";
    case SessionType::unknown:
      break;
  }
  return "unknown";
}

}  // namespace platform

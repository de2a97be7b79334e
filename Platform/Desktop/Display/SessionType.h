#pragma once

#include <functional>
#include <optional>
#include <string>

namespace platform {

// The kind of graphical session the program runs in. In a Wayland session synthetic keys reach
// only X11 programs, so a paste cannot be sent.
enum class SessionType { x11, wayland, unknown };

// Reads an environment variable; nothing when it is unset or empty.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// Decides from XDG_SESSION_TYPE, WAYLAND_DISPLAY and DISPLAY. A declared session type wins; a
// session started from a text console ("tty") is told by its display variables.
SessionType sessionTypeFrom(const EnvironmentLookup& environment);
// The session of this process's environment.
SessionType currentSessionType();

const char* sessionTypeName(SessionType type);

}  // namespace platform

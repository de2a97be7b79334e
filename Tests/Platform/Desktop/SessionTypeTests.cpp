/*
 * Checks sessionTypeFrom, which decides between Wayland, X11 and unknown by reading variables
 * through a lookup function, so each case brings its own variables as a map instead of the process
 * environment. A XDG_SESSION_TYPE of wayland or x11 decides on its own. Otherwise WAYLAND_DISPLAY
 * gives Wayland ahead of DISPLAY, DISPLAY alone gives X11, and nothing, or only "tty", gives
 * unknown.
 */
#include <gtest/gtest.h>

#include <map>

#include "Platform/Desktop/Display/SessionType.h"

namespace {

using platform::SessionType;

struct SessionCase {
  const char* name;
  std::map<std::string, std::string> environment;
  SessionType expected;
};

class SessionTypeTest : public ::testing::TestWithParam<SessionCase> {};

TEST_P(SessionTypeTest, DecidesFromTheEnvironment) {
  const auto& c = GetParam();
  // A name missing from the map gives nullopt, just as an unset variable would.
  auto lookup = [&](const char* name) -> std::optional<std::string> {
    auto found = c.environment.find(name);
    if (found == c.environment.end()) return std::nullopt;
    return found->second;
  };
  // On failure, the name of the type actually chosen is printed next to the expected one.
  EXPECT_EQ(platform::sessionTypeFrom(lookup), c.expected)
      << platform::sessionTypeName(platform::sessionTypeFrom(lookup));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SessionTypeTest,
    ::testing::Values(SessionCase{"declaredWayland",
                                  {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}},
                                  SessionType::wayland},
                      SessionCase{"declaredX11",
                                  {{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}},
                                  SessionType::x11},
                      // A declared X11 session wins over a stray Wayland socket name.
                      SessionCase{"declaredX11WithWaylandDisplay",
                                  {{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", "wayland-0"}},
                                  SessionType::x11},
                      SessionCase{"waylandDisplayOnly",
                                  {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}},
                                  SessionType::wayland},
                      // startx from a text console keeps the session type "tty".
                      SessionCase{"ttyWithDisplay",
                                  {{"XDG_SESSION_TYPE", "tty"}, {"DISPLAY", ":1"}},
                                  SessionType::x11},
                      SessionCase{"displayOnly", {{"DISPLAY", ":99"}}, SessionType::x11},
                      SessionCase{"nothing", {}, SessionType::unknown},
                      SessionCase{"ttyAlone", {{"XDG_SESSION_TYPE", "tty"}}, SessionType::unknown}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

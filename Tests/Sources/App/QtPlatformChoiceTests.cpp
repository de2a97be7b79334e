/*
 * Checks chooseQtPlatform against a table of session environments, passing in both the variable
 * lookup and the X11 reachability probe as callables, so no real variable or display is read. Each
 * case gives the platform expected to be forced (nullopt leaves Qt's own choice) and whether an
 * explanatory line is expected; a set QT_QPA_PLATFORM or a plain X11 session forces nothing.
 */
#include <gtest/gtest.h>

#include <map>

#include "Sources/App/QtPlatformChoice.h"

namespace {

using murmel::chooseQtPlatform;

TEST(QtPlatformChoiceTest, AWaylandSessionGoesThroughXWaylandWhereThereIsOne) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    bool x11Reachable;
    std::optional<std::string> platform;
    bool explains;
  };
  // DISPLAY alone does not mean XWayland answers: only the probe decides, so the third row falls
  // back to "wayland" with an explanation.
  const Case cases[] = {
      {"x11 session", {{"DISPLAY", ":0"}}, true, std::nullopt, false},
      {"wayland with xwayland",
       {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":1"}},
       true,
       "xcb",
       false},
      {"wayland, xwayland not answering",
       {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":1"}},
       false,
       "wayland",
       true},
      {"wayland without xwayland", {{"WAYLAND_DISPLAY", "wayland-0"}}, true, "wayland", true},
      {"platform chosen by hand",
       {{"WAYLAND_DISPLAY", "wayland-0"}, {"QT_QPA_PLATFORM", "offscreen"}},
       true,
       std::nullopt,
       false},
      {"no display at all", {}, false, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Answers from the case's map only; a name the map lacks reads as unset.
    auto lookup = [&](const char* name) -> std::optional<std::string> {
      auto found = c.environment.find(name);
      if (found == c.environment.end()) return std::nullopt;
      return found->second;
    };
    auto choice = chooseQtPlatform(lookup, [&] { return c.x11Reachable; });
    EXPECT_EQ(choice.platform, c.platform);
    // An explanation appears exactly when the row expects one, and then it must name both the
    // missing XWayland and the hidden indicators.
    EXPECT_EQ(choice.line.has_value(), c.explains);
    if (choice.line) {
      EXPECT_NE(choice.line->find("No XWayland"), std::string::npos);
      EXPECT_NE(choice.line->find("no indicators are shown"), std::string::npos);
    }
  }
}

}  // namespace

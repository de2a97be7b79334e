/*
 * Checks how PasteKeys chooses a way to press Ctrl+V for the session type: an X11 session uses
 * XTest and gives no reason, while a Wayland session with neither a compositor keyboard nor an
 * openable uinput device has no way, a reason quoting the uinput path with its system error, and a
 * start-up warning built from that reason.
 */
#include <gtest/gtest.h>

#include "Sources/Paste/PasteKeys.h"

namespace {

using murmel::PasteKeys;

TEST(PasteKeysTest, AnX11SessionPressesKeysThroughXTest) {
  PasteKeys keys({.type = platform::SessionType::x11});
  EXPECT_EQ(keys.way(), PasteKeys::Way::xtest);
  EXPECT_TRUE(keys.unavailableReason().empty());
  // Without a display no event can be made, and the paste says so.
  EXPECT_EQ(keys.keys().createEvent(platform::SyntheticKey::v, true), std::nullopt);
}

TEST(PasteKeysTest, AWaylandSessionWithoutCompositorKeyboardOrUinputHasNoWayAndSaysWhy) {
  PasteKeys keys({.type = platform::SessionType::wayland, .uinput = "/nonexistent/uinput"});
  EXPECT_EQ(keys.way(), PasteKeys::Way::none);
  EXPECT_EQ(keys.unavailableReason(),
            "no connection to the Wayland compositor, and no uinput keyboard "
            "(/nonexistent/uinput: No such file or directory)");
  EXPECT_EQ(keys.startLine(),
            "⚠️  Ctrl+V cannot be sent in this Wayland session: " + keys.unavailableReason() +
                "; dictated text stays on the clipboard");
  // Even with no way, keys() still answers, and it creates no events.
  EXPECT_EQ(keys.keys().createEvent(platform::SyntheticKey::control, true), std::nullopt);
}

}  // namespace

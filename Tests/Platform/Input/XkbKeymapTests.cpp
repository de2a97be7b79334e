#include <gtest/gtest.h>
#include <linux/input.h>
#include <xkbcommon/xkbcommon.h>

#include "Platform/Input/XkbKeymap.h"

namespace {

using platform::XkbKeymap;

// The key that types v moves with the layout; Control stays where it is.
TEST(XkbKeymapTest, FindsTheKeyThatTypesEachSymbolInTheLayout) {
  struct Case {
    const char* layout;
    const char* variant;
    int v;
  };
  const Case cases[] = {
      {"us", "", KEY_V},
      {"de", "", KEY_V},
      {"fr", "", KEY_V},          // AZERTY moves a, q, z, w and m, not v
      {"us", "dvorak", KEY_DOT},  // v sits where the US layout has the full stop
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + "(" + c.variant + ")");
    auto keymap = XkbKeymap::fromNames(c.layout, c.variant);
    ASSERT_TRUE(keymap);
    EXPECT_EQ(keymap->kernelCodeFor(XKB_KEY_v), c.v);
    EXPECT_EQ(keymap->kernelCodeFor(XKB_KEY_Control_L), KEY_LEFTCTRL);
    EXPECT_NE(keymap->modifierMask(XKB_MOD_NAME_CTRL), 0u);
  }
}

TEST(XkbKeymapTest, AKeymapSentAsTextReadsTheSame) {
  auto dvorak = XkbKeymap::fromNames("us", "dvorak");
  ASSERT_TRUE(dvorak);
  auto copy = XkbKeymap::fromText(dvorak->text());
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->kernelCodeFor(XKB_KEY_v), KEY_DOT);
  EXPECT_EQ(copy->modifierMask(XKB_MOD_NAME_CTRL), dvorak->modifierMask(XKB_MOD_NAME_CTRL));
}

TEST(XkbKeymapTest, SymbolsAndKeymapsThatAreNotThereGiveNothing) {
  EXPECT_FALSE(XkbKeymap::fromText("xkb_keymap { this is no keymap"));
  EXPECT_FALSE(XkbKeymap::fromNames("no-such-layout"));
  auto us = XkbKeymap::fromNames("us");
  ASSERT_TRUE(us);
  EXPECT_EQ(us->kernelCodeFor(XKB_KEY_Cyrillic_a), std::nullopt);
  EXPECT_EQ(us->modifierMask("NoSuchModifier"), 0u);
}

}  // namespace

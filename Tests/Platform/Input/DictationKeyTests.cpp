/*
 * Tests how the dictation key is chosen from an environment value, and how kernel input events for
 * that key are decoded. chooseDictationKey() takes a kernel KEY_ name. It falls back to
 * KEY_DICTATE when the value is unset, empty or not such a name, and returns a problem message
 * only in that last case. KeyEventDecoder turns press, repeat and release of its one key into
 * transitions.
 */
#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include "Platform/Input/DictationKey.h"
#include "Platform/Input/KeyEventDecoder.h"
#include "Tests/Support/TemporaryDirectory.h"

namespace {

using platform::chooseDictationKey;

TEST(DictationKeyTest, ChoosesTheKernelKeyNamedInTheEnvironmentElseTheDictationKey) {
  struct Case {
    const char* value;
    int code;
    const char* name;
    bool problem;
  };
  // Names must match the kernel's spelling exactly. A value without the KEY_ prefix, in lowercase,
  // or from another event type such as REL_X is refused.
  const Case cases[] = {
      {nullptr, KEY_DICTATE, "KEY_DICTATE", false},
      {"", KEY_DICTATE, "KEY_DICTATE", false},
      {"KEY_F9", KEY_F9, "KEY_F9", false},
      {"KEY_F20", KEY_F20, "KEY_F20", false},
      {"KEY_MICMUTE", KEY_MICMUTE, "KEY_MICMUTE", false},
      {"F9", KEY_DICTATE, "KEY_DICTATE", true},
      {"key_f9", KEY_DICTATE, "KEY_DICTATE", true},
      {"REL_X", KEY_DICTATE, "KEY_DICTATE", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    auto choice = chooseDictationKey(c.value);
    EXPECT_EQ(choice.key.code, c.code);
    EXPECT_EQ(choice.key.name, c.name);
    EXPECT_EQ(choice.problem.has_value(), c.problem);
  }
}

TEST(DictationKeyTest, ABadNameIsReportedClearlyAndItsControlCharactersAreNotPrinted) {
  // The escape byte in the value shows as ? in the message, so the variable cannot put a terminal
  // control sequence into the output.
  auto choice = chooseDictationKey("KEY_NOPE\x1b[2J");
  ASSERT_TRUE(choice.problem);
  EXPECT_EQ(*choice.problem,
            "MURMEL_DICTATION_KEY=\"KEY_NOPE?[2J\" is not a kernel key name (such as KEY_F9); "
            "using KEY_DICTATE");
}

TEST(DictationKeyTest, ReadsTheEnvironment) {
  // ScopedEnvironment sets the variable for this test only, and dictationKeyFromEnvironment()
  // reads it from there.
  testsupport::ScopedEnvironment variable("MURMEL_DICTATION_KEY", "KEY_PLAYPAUSE");
  EXPECT_EQ(platform::dictationKeyFromEnvironment().key.code, KEY_PLAYPAUSE);
}

TEST(KeyEventDecoderTest, OnlyTheOneKeyGivesTransitions) {
  platform::KeyEventDecoder decoder(KEY_F20);
  struct Case {
    unsigned short type;
    unsigned short code;
    int value;
    std::optional<platform::KeyTransition> transition;
  };
  // Only EV_KEY events for the decoder's key with values 1, 2 or 0 give down, repeat and up. Any
  // other value, key or event type gives nothing.
  const Case cases[] = {
      {EV_KEY, KEY_F20, 1, platform::KeyTransition::down},
      {EV_KEY, KEY_F20, 2, platform::KeyTransition::repeat},
      {EV_KEY, KEY_F20, 0, platform::KeyTransition::up},
      {EV_KEY, KEY_F20, 7, std::nullopt},  // no such key state
      {EV_KEY, KEY_A, 1, std::nullopt},
      {EV_SYN, SYN_REPORT, 0, std::nullopt},
      {EV_MSC, MSC_SCAN, KEY_F20, std::nullopt},
      {EV_LED, KEY_F20, 1, std::nullopt},  // same number, other event type
  };
  for (const Case& c : cases) {
    input_event event{};
    event.type = c.type;
    event.code = c.code;
    event.value = c.value;
    EXPECT_EQ(decoder.decode(event), c.transition) << c.type << "/" << c.code << "=" << c.value;
  }
}

}  // namespace

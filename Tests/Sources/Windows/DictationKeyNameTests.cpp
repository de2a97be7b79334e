// The dictation key's name as the windows show it.

#include <gtest/gtest.h>

#include "Sources/Windows/DictationKeyName.h"

namespace {

TEST(DictationKeyNameTest, KernelNamesBecomeTheKeysOwnNames) {
  struct Case {
    const char* kernelName;
    const char* shown;
  };
  // The cases show the naming rule: the "KEY_" prefix goes, the rest is lowercased after its first
  // letter and underscores become spaces, so "KEY_MEDIA_REPEAT" shows as "Media repeat"; an empty
  // name stays empty.
  const Case cases[] = {
      {"KEY_DICTATE", "Dictate"},
      {"KEY_F9", "F9"},
      {"KEY_F12", "F12"},
      {"KEY_PAUSE", "Pause"},
      {"KEY_RIGHTCTRL", "Rightctrl"},
      {"KEY_VOICECOMMAND", "Voicecommand"},
      {"KEY_MEDIA_REPEAT", "Media repeat"},
      {"", ""},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(murmel::dictationKeyDisplayName({.code = 1, .name = test.kernelName}).toStdString(),
              test.shown)
        << test.kernelName;
  }
}

}  // namespace

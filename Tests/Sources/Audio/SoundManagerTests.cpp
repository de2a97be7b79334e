// The start and stop chimes: which sound of the theme each cue takes, and replaying a cue.

#include <gtest/gtest.h>

#include "Sources/Audio/SoundManager.h"
#include "Tests/Support/App/FakeSoundPlayer.h"

namespace {

using murmel::SoundManager;
using testsupport::FakeSoundPlayer;
using Events = std::vector<std::string>;

// Each cue takes the first sound the theme has, from its own candidates: start takes device-added,
// then dialog-information; stop takes device-removed, then audio-volume-change. The first chime
// makes and prepares both cues before playing. A first choice that is present but cannot be played
// is made but not prepared, and its cue stays silent.
TEST(SoundManagerTest, TakesTheFirstSoundTheThemeHasForEachCue) {
  struct Row {
    const char* name;
    std::set<QString> sounds;
    std::set<QString> broken;
    Events events;  // after one start and one stop chime
  };
  const Row rows[] = {
      {"all sounds present",
       {"device-added", "dialog-information", "device-removed", "audio-volume-change"},
       {},
       {"make device-added", "prepare device-added", "make device-removed",
        "prepare device-removed", "stop device-added", "play device-added", "stop device-removed",
        "play device-removed"}},
      {"first choices missing",
       {"dialog-information", "audio-volume-change"},
       {},
       {"make dialog-information", "prepare dialog-information", "make audio-volume-change",
        "prepare audio-volume-change", "stop dialog-information", "play dialog-information",
        "stop audio-volume-change", "play audio-volume-change"}},
      {"no sounds: silent", {}, {}, {}},
      {"a first choice that cannot be played is not replaced",
       {"device-added", "dialog-information", "device-removed"},
       {"device-added"},
       {"make device-added", "make device-removed", "prepare device-removed", "stop device-removed",
        "play device-removed"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeSoundPlayer player;
    player.sounds = row.sounds;
    player.broken = row.broken;
    SoundManager sounds(player);
    EXPECT_TRUE(player.events.empty());  // nothing is loaded before the first chime

    sounds.playStartSound();
    sounds.playStopSound();
    EXPECT_EQ(player.events, row.events);
  }
}

// Every replay stops the cue and plays it again, with no new make or prepare.
TEST(SoundManagerTest, StartsACueOverWhenAskedAgain) {
  FakeSoundPlayer player;
  player.sounds = {"device-added", "device-removed"};
  SoundManager sounds(player);
  sounds.playStartSound();
  player.events.clear();

  sounds.playStartSound();
  sounds.playStartSound();
  EXPECT_EQ(player.events, (Events{"stop device-added", "play device-added", "stop device-added",
                                   "play device-added"}));
}

}  // namespace

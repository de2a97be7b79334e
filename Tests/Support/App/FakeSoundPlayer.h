#pragma once

#include <set>
#include <string>
#include <vector>

#include "Platform/Sound/SoundPlayer.h"

namespace testsupport {

// A sound theme in memory: the sounds it has, the ones whose player cannot be made, and a log of
// what the cues did ("make bell", "prepare bell", "stop bell", "play bell").
class FakeSoundPlayer final : public platform::SoundPlayer {
 public:
  bool hasSound(const QString& name) override { return sounds.count(name) > 0; }
  std::unique_ptr<platform::SoundCue> makeCue(const QString& name) override;

  std::set<QString> sounds;
  std::set<QString> broken;  // present, but no player can be made
  std::vector<std::string> events;
};

}  // namespace testsupport

#pragma once

#include <cstdint>

#include "Platform/Sound/SoundPlayer.h"

struct ca_context;

namespace platform {

// Event sounds of the freedesktop sound theme, played with libcanberra (which plays through the
// sound server). Without a sound server the cues stay silent. Outlives the cues it makes.
class CanberraSoundPlayer final : public SoundPlayer {
 public:
  static constexpr const char* themeName = "freedesktop";

  CanberraSoundPlayer();
  ~CanberraSoundPlayer() override;
  CanberraSoundPlayer(const CanberraSoundPlayer&) = delete;
  CanberraSoundPlayer& operator=(const CanberraSoundPlayer&) = delete;

  // A file of the theme under the data folders (XDG_DATA_HOME, XDG_DATA_DIRS), as
  // "sounds/freedesktop/stereo/<name>.oga" (or .ogg, .wav).
  bool hasSound(const QString& name) override;
  std::unique_ptr<SoundCue> makeCue(const QString& name) override;

 private:
  ca_context* context_ = nullptr;
  uint32_t nextCueId_ = 1;
};

}  // namespace platform

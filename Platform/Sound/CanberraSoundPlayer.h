#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "Platform/Sound/SoundPlayer.h"

namespace platform {

// Event sounds of the freedesktop sound theme, played with libcanberra (which plays through the
// sound server). Without a sound server the cues stay silent. Outlives the cues it makes.
//
// libcanberra waits for the sound server inside its calls, up to half a minute when the server
// does not answer, so every call into it runs on a thread of the player's own, one after another;
// the cues only hand their requests over. A chime that could not start within `playDeadline` of
// its request is dropped rather than played late.
class CanberraSoundPlayer final : public SoundPlayer {
 public:
  static constexpr const char* themeName = "freedesktop";
  static constexpr std::chrono::milliseconds playDeadline{1000};
  // At the end, how long to wait for a call still hanging in libcanberra before leaving it.
  static constexpr std::chrono::milliseconds endWait{1000};

  CanberraSoundPlayer();
  ~CanberraSoundPlayer() override;
  CanberraSoundPlayer(const CanberraSoundPlayer&) = delete;
  CanberraSoundPlayer& operator=(const CanberraSoundPlayer&) = delete;

  // A file of the theme under the data folders (XDG_DATA_HOME, XDG_DATA_DIRS), as
  // "sounds/freedesktop/stereo/<name>.oga" (or .ogg, .wav).
  bool hasSound(const QString& name) override;
  std::unique_ptr<SoundCue> makeCue(const QString& name) override;

  // Waits until every request handed over so far has been carried out; false when the time ran
  // out first. For tests.
  bool waitUntilIdle(std::chrono::milliseconds timeout);

  // The requests and the thread that carries them out, shared with the cues.
  class Worker;

 private:
  std::shared_ptr<Worker> worker_;
  std::thread thread_;
  uint32_t nextCueId_ = 1;
};

}  // namespace platform

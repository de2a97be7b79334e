#pragma once

#include <QString>
#include <memory>

namespace platform {

// One short sound, ready to be played again and again.
class SoundCue {
 public:
  virtual ~SoundCue() = default;
  // Loads the sound so that the first play starts without delay. The outcome does not matter to
  // the caller: an unprepared cue loads when played.
  virtual void prepare() = 0;
  // Cuts the sound off when it is playing.
  virtual void stop() = 0;
  // Plays the sound from its beginning; a failure leaves it silent.
  virtual void play() = 0;
};

// Event sounds of the desktop's sound theme, by name (the freedesktop names, such as "bell").
// All calls come from the main thread.
class SoundPlayer {
 public:
  virtual ~SoundPlayer() = default;
  // Whether the theme holds a sound of this name.
  virtual bool hasSound(const QString& name) = 0;
  // A cue for the named sound; nullptr when no player can be made for it.
  virtual std::unique_ptr<SoundCue> makeCue(const QString& name) = 0;
};

}  // namespace platform

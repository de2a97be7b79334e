/*
 * Plays the two chimes through the platform's sound player, creating and preparing both cues
 * lazily on the first play call.
 */
#include "Sources/Audio/SoundManager.h"

namespace murmel {

SoundManager::SoundManager(platform::SoundPlayer& player, QObject* parent)
    : QObject(parent), player_(player) {}

void SoundManager::playStartSound() {
  loadCues();
  replay(startCue_.get());
}

void SoundManager::playStopSound() {
  loadCues();
  replay(stopCue_.get());
}

void SoundManager::loadCues() {
  if (loaded_) return;
  // Set before the cues are made, so a missing sound is not looked up again on later plays.
  loaded_ = true;
  startCue_ = makeCue(startSounds);
  if (startCue_) startCue_->prepare();
  stopCue_ = makeCue(stopSounds);
  if (stopCue_) stopCue_->prepare();
}

std::unique_ptr<platform::SoundCue> SoundManager::makeCue(const Choice& choice) {
  if (player_.hasSound(choice.first)) return player_.makeCue(choice.first);
  if (player_.hasSound(choice.second)) return player_.makeCue(choice.second);
  return nullptr;
}

void SoundManager::replay(platform::SoundCue* cue) {
  if (!cue) return;
  // Stopping first is what makes a cue still sounding restart from its beginning.
  cue->stop();
  cue->play();
}

}  // namespace murmel

#pragma once

#include <QObject>
#include <QString>
#include <memory>

#include "Platform/Sound/SoundPlayer.h"

namespace murmel {

// The start and stop chimes of a dictation, from the desktop's sound theme. Both cues are loaded
// at the first chime; a cue whose sound is missing stays silent. Asked for again while sounding,
// a cue starts over; the two cues may overlap.
class SoundManager final : public QObject {
  Q_OBJECT

 public:
  // Each cue's sound, and the one taken when the theme lacks the first.
  struct Choice {
    QString first;
    QString second;
  };
  static inline const Choice startSounds{.first = QStringLiteral("device-added"),
                                         .second = QStringLiteral("dialog-information")};
  static inline const Choice stopSounds{.first = QStringLiteral("device-removed"),
                                        .second = QStringLiteral("audio-volume-change")};

  explicit SoundManager(platform::SoundPlayer& player, QObject* parent = nullptr);
  Q_DISABLE_COPY_MOVE(SoundManager)

  void playStartSound();
  void playStopSound();

 private:
  void loadCues();
  // The cue of the first sound the theme has; a cue that cannot be made is not replaced by the
  // second sound.
  std::unique_ptr<platform::SoundCue> makeCue(const Choice& choice);
  static void replay(platform::SoundCue* cue);

  platform::SoundPlayer& player_;
  bool loaded_ = false;
  std::unique_ptr<platform::SoundCue> startCue_;
  std::unique_ptr<platform::SoundCue> stopCue_;
};

}  // namespace murmel

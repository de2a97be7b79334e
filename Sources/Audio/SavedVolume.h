#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

namespace murmel {

// The output volume as it was before a dictation dimmed it: the device it was read from and its
// level per channel (1.0 is full volume).
struct SavedVolume {
  QString device;
  std::vector<float> channels;

  // The highest channel's level: the level the log lines name.
  float level() const;

  // A small JSON text, kept with the recording marker so that a launch after a crash can put the
  // volume back.
  QByteArray encoded() const;
  // Nothing for a text that is not one written by encoded(), or whose levels are not plausible
  // (negative, not finite, or more than maxLevel), so that a damaged file cannot blast the volume.
  static std::optional<SavedVolume> decoded(const QByteArray& text);

  static constexpr float maxLevel = 10.0f;
  bool operator==(const SavedVolume&) const = default;
};

// Where the saved volume is kept while the output is dimmed (the recording marker's owner writes
// it there). save() comes before the volume is lowered, clear() after it is back.
class SavedVolumeStore {
 public:
  virtual ~SavedVolumeStore() = default;
  virtual void save(const SavedVolume& volume) = 0;
  virtual void clear() = 0;
};

}  // namespace murmel

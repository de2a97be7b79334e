#pragma once

#include <filesystem>
#include <optional>

#include "Sources/Audio/SavedVolume.h"

namespace murmel {

// The mark of a dictation started by the dictation key or the touchpad: a file
// "murmel-recording" in the user's private runtime folder, there from the start of the dictation
// to the end of its stop. Found at launch, it means the last run ended during a dictation. While
// the output volume is dimmed the file holds the saved level, so that such a launch can put the
// volume back.
//
// The file is always written as a new file of mode 0600 that takes the name's place; links are
// never followed. Failures are ignored: the dictation goes on without its mark.
class RecordingMarker : public SavedVolumeStore {
 public:
  static constexpr const char* fileName = "murmel-recording";
  // Longest content read back; a saved level is far shorter.
  static constexpr size_t maxContentBytes = 4096;

  // None: no private folder could be had, and the marker does nothing.
  explicit RecordingMarker(std::optional<std::filesystem::path> path) : path_(std::move(path)) {}
  // In the user's runtime folder.
  static RecordingMarker inRuntimeFolder();
  virtual ~RecordingMarker() = default;

  const std::optional<std::filesystem::path>& path() const { return path_; }

  virtual bool exists() const;
  // An empty marker, in place of whatever had the name.
  virtual void create();
  virtual void remove();

  // The level a run left in the marker; nothing when there is none or it is not one.
  std::optional<SavedVolume> savedVolume() const;

  // The level goes into the marker while the volume is dimmed, and out again when it is back.
  void save(const SavedVolume& volume) override;
  void clear() override;

 private:
  void write(const QByteArray& content);

  std::optional<std::filesystem::path> path_;
};

}  // namespace murmel

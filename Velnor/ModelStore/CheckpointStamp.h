#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace velnor {

// What identified the checkpoint when its bundles were imported: its name in the repository
// folder, size, modification time and inode, kept in the folder beside it. The bundles read
// their weights from the checkpoint itself, so other bytes written over it later (a file of the
// same size copied over it, an editor) would change what the networks compute without any check
// failing; the stamp tells at every load, without reading the file.
struct CheckpointStamp {
  std::string file;
  std::uintmax_t size = 0;
  std::int64_t modifiedNanoseconds = 0;
  std::uint64_t inode = 0;

  // What a repository folder's checkpoint is against the stamp recorded at its import.
  enum class State {
    none,        // neither checkpoint nor stamp: bundles of their own, not imported
    intact,      // the checkpoint is as it was imported
    changed,     // the checkpoint was changed (or replaced) after its import
    unrecorded,  // a checkpoint without a readable stamp (imported by an older murmel)
    missing,     // a stamp without its checkpoint
  };
  struct Check {
    State state = State::none;
    std::filesystem::path checkpoint;  // where it lies, or lay
  };

  // The file's stamp as it is now (following links); nothing when it is no regular file.
  static std::optional<CheckpointStamp> of(const std::filesystem::path& checkpoint);
  // Into the repository folder. Throws NemoImportError (writeFailed).
  void write(const std::filesystem::path& repository) const;
  // Nothing when the folder has no readable stamp.
  static std::optional<CheckpointStamp> read(const std::filesystem::path& repository);

  // The checkpoint named by the folder's stamp, or without one the checkpoint of the usual name.
  static Check check(const std::filesystem::path& repository, const std::string& usualName);

  bool operator==(const CheckpointStamp&) const = default;
};

}  // namespace velnor

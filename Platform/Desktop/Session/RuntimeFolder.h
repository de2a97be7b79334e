#pragma once

#include <filesystem>
#include <optional>

namespace platform {

// The user's private folder for files that live as long as the session: the single-instance
// lock and socket, the recording marker. Never a fixed, shared name in /tmp: another user could
// create it first.
class RuntimeFolder {
 public:
  // $XDG_RUNTIME_DIR when it names an absolute path to a folder of this user that nobody else
  // may enter; otherwise our own "murmel-runtime-<uid>" in the system's temporary folder, made
  // with mode 0700 and used only when it is a real folder (not a link) of this user with that
  // mode. Nothing when neither can be had.
  static std::optional<std::filesystem::path> path();

  // The same choice for a given value of the variable (null: unset) and temporary folder.
  static std::optional<std::filesystem::path> resolve(const char* xdgRuntimeDir,
                                                      const std::filesystem::path& temporaryFolder);

  // A folder (links followed only when followLinks) that belongs to this user and grants
  // nothing to the group or others.
  static bool isPrivateFolder(const std::filesystem::path& folder, bool followLinks);
};

}  // namespace platform

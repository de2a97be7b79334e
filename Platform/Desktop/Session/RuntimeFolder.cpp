#include "Platform/Desktop/Session/RuntimeFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace platform {

std::optional<std::filesystem::path> RuntimeFolder::path() {
  return resolve(std::getenv("XDG_RUNTIME_DIR"), "/tmp");
}

std::optional<std::filesystem::path> RuntimeFolder::resolve(
    const char* xdgRuntimeDir, const std::filesystem::path& temporaryFolder) {
  if (xdgRuntimeDir != nullptr && *xdgRuntimeDir != '\0') {
    std::filesystem::path given(xdgRuntimeDir);
    // The session sets this variable, so a link there is trusted; the folder itself must still
    // be this user's alone.
    if (given.is_absolute() && isPrivateFolder(given, /*followLinks=*/true)) return given;
  }
  std::filesystem::path own = temporaryFolder / ("murmel-runtime-" + std::to_string(::geteuid()));
  if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  // Someone else may have made the name first, or put a link there: lstat, never follow.
  if (!isPrivateFolder(own, /*followLinks=*/false)) return std::nullopt;
  return own;
}

bool RuntimeFolder::isPrivateFolder(const std::filesystem::path& folder, bool followLinks) {
  struct stat info {};
  int result = followLinks ? ::stat(folder.c_str(), &info) : ::lstat(folder.c_str(), &info);
  return result == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & 077) == 0;
}

}  // namespace platform

/*
 * Resolves the user's home, data and config folders from the environment, each falling back to a
 * fixed path under home, which itself falls back to the password database and then to /.
 */
#include "Platform/Foundation/StandardFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {
namespace {

// The XDG rules ignore relative paths in these variables.
std::filesystem::path absoluteFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  // An unset, empty or relative value gives an empty path, which callers treat as unset:
  // XDG_CONFIG_HOME=cfg yields ~/.config.
  if (value == nullptr || *value == '\0') return {};
  std::filesystem::path path(value);
  return path.is_absolute() ? path : std::filesystem::path{};
}

}  // namespace

std::filesystem::path StandardFolders::home() {
  if (const char* value = std::getenv("HOME"); value != nullptr && *value != '\0') return value;
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return "/";
}

std::filesystem::path StandardFolders::dataHome() {
  auto path = absoluteFromEnvironment("XDG_DATA_HOME");
  return path.empty() ? home() / ".local" / "share" : path;
}

std::filesystem::path StandardFolders::configHome() {
  auto path = absoluteFromEnvironment("XDG_CONFIG_HOME");
  return path.empty() ? home() / ".config" : path;
}

}  // namespace platform

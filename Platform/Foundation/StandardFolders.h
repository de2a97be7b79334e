#pragma once

#include <filesystem>

namespace platform {

// The user's XDG base folders, standing in for the platform's Application Support and settings
// locations.
class StandardFolders {
 public:
  // $XDG_DATA_HOME when set to an absolute path, else ~/.local/share.
  static std::filesystem::path dataHome();
  // $XDG_CONFIG_HOME when set to an absolute path, else ~/.config.
  static std::filesystem::path configHome();
  // $HOME, else the password database's home folder.
  static std::filesystem::path home();
};

}  // namespace platform

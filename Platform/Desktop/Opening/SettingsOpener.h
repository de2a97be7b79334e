#pragma once

namespace platform {

// The places of the desktop's settings that the program points the user to.
enum class SettingsPane { accessibility, inputDevices, microphone };

// Opens a pane of the desktop's own settings program.
class SettingsOpener {
 public:
  virtual ~SettingsOpener() = default;
  // False when this desktop has no settings program that we know for the pane, or it could not
  // be started: the caller then says in words what to do.
  virtual bool open(SettingsPane pane) = 0;
};

}  // namespace platform

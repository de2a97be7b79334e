#pragma once

#include <QString>

namespace murmel {

// Who the program is: its application id (desktop entry and icon name, single-instance lock and
// socket, autostart entry, system-log tag) and its version as the build sets it.
struct ApplicationInfo {
  static QString applicationId();
  // The id earlier versions used, whose autostart entry a new one replaces.
  static QString formerApplicationId();
  // The installed program's file name.
  static QString programName();
  static QString version();
};

}  // namespace murmel

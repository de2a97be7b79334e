#pragma once

#include <QString>

namespace murmel {

// Who the program is: its application id (single-instance lock, autostart entry, logger
// subsystem) and its version as the build sets it.
struct ApplicationInfo {
  static QString applicationId();
  static QString version();
};

}  // namespace murmel

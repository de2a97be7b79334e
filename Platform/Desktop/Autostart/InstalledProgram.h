#pragma once

#include <QString>
#include <optional>

namespace platform {

// Whether a program runs from an installation: from the "bin" folder of a prefix whose
// "share/applications" holds the application's desktop entry (as `cmake --install` and the
// package lay it out), rather than from a build folder or a copy elsewhere.
class InstalledProgram {
 public:
  struct Query {
    // The running binary's path, as the system reports it (after a package upgrade that replaced
    // it, with " (deleted)" appended).
    QString runningProgram;
    // The installed program's file name.
    QString programName;
    QString applicationId;
  };

  // The installed program's path, "<prefix>/bin/<program name>", when the program runs
  // installed and that program is there; nothing otherwise.
  static std::optional<QString> of(const Query& query);
};

}  // namespace platform

/*
 * Finds the installed copy of the running program: the running binary must sit in a "bin" folder
 * whose parent holds the application's desktop entry, and that "bin" folder must hold an
 * executable of the given name.
 */
#include "Platform/Desktop/Autostart/InstalledProgram.h"

#include <QDir>
#include <QFileInfo>

namespace platform {

std::optional<QString> InstalledProgram::of(const Query& query) {
  QDir bin = QFileInfo(query.runningProgram).absoluteDir();
  if (bin.dirName() != QLatin1String("bin")) return std::nullopt;
  QDir prefix = bin;
  if (!prefix.cdUp()) return std::nullopt;
  QString entry = prefix.filePath("share/applications/" + query.applicationId + ".desktop");
  // Built from the folder rather than the running path, so a " (deleted)" suffix on the running
  // file's name plays no part.
  QFileInfo program(bin.filePath(query.programName));
  if (!QFileInfo(entry).isFile() || !program.isFile() || !program.isExecutable()) {
    return std::nullopt;
  }
  return program.filePath();
}

}  // namespace platform

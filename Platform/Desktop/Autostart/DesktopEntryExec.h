#pragma once

#include <QString>
#include <QStringList>

namespace platform {

// The Exec value of a desktop entry: arguments quoted and escaped by the Desktop Entry rules, and
// read back from such a value.
class DesktopEntryExec {
 public:
  // The value that runs the arguments.
  static QString line(const QStringList& arguments);
  // The arguments a value runs, field codes other than "%%" left as they stand; an unterminated
  // quote ends at the end of the value.
  static QStringList arguments(const QString& value);
};

}  // namespace platform

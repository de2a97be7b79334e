#pragma once

#include <QString>
#include <QStringList>
#include <filesystem>

#include "Platform/Desktop/LoginItem.h"

namespace platform {

// Launch at login through the desktop's autostart folder: an entry
// "<config home>/autostart/<application id>.desktop" that runs the program. The entry counts as
// enabled unless it says Hidden=true or X-GNOME-Autostart-enabled=false (how desktops switch an
// entry off without removing it).
class XdgAutostart final : public LoginItem {
 public:
  // `program` is the absolute path of the program to start.
  XdgAutostart(QString applicationId, QString program, std::filesystem::path configHome);
  // The user's own autostart folder, for the running program.
  static XdgAutostart forThisProgram(const QString& applicationId);

  bool isEnabled() override;
  std::optional<QString> registerItem() override;
  std::optional<QString> unregisterItem() override;

  const std::filesystem::path& entryPath() const { return entryPath_; }

  // The Exec value that runs the arguments, quoted and escaped by the Desktop Entry rules.
  static QString execLine(const QStringList& arguments);
  // The entry's text.
  QString entryText() const;

 private:
  QString program_;
  std::filesystem::path entryPath_;
};

}  // namespace platform

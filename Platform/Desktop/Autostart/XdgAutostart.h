#pragma once

#include <QString>
#include <QStringList>
#include <filesystem>
#include <optional>

#include "Platform/Desktop/Autostart/LoginItem.h"

namespace platform {

// Launch at login through the desktop's autostart folder: an entry
// "<config home>/autostart/<application id>.desktop" that runs the program. The entry counts as
// switched on unless it says Hidden=true or X-GNOME-Autostart-enabled=false (how desktops switch
// an entry off without removing it). An entry of an id the application had before stands in for
// ours until ours is written, which removes it.
class XdgAutostart final : public LoginItem {
 public:
  struct Settings {
    QString applicationId;
    // The absolute path of the program to start.
    QString program;
    std::filesystem::path configHome;
    QStringList formerApplicationIds = {};
  };
  explicit XdgAutostart(Settings settings);

  // The user's own autostart folder, for the running program: the installed program when it
  // runs installed (see InstalledProgram), else the running binary itself.
  static XdgAutostart forThisProgram(const QString& applicationId, const QString& programName,
                                     const QStringList& formerApplicationIds);

  bool isEnabled() override;
  std::optional<QString> missingProgram() override;
  std::optional<QString> registerItem() override;
  std::optional<QString> unregisterItem() override;

  const std::filesystem::path& entryPath() const { return entryPath_; }
  // The entry's text.
  QString entryText() const;

 private:
  // The program of the entry that decides the status, when that entry is switched on.
  std::optional<QString> programOfSwitchedOnEntry() const;
  std::filesystem::path entryPathOf(const QString& applicationId) const;

  Settings settings_;
  std::filesystem::path entryPath_;
};

}  // namespace platform

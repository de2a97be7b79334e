#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "Platform/Desktop/Opening/SettingsOpener.h"

namespace platform {

// A settings program and the arguments that open one of its panes.
struct SettingsCommand {
  QString program;
  QStringList arguments;
  bool operator==(const SettingsCommand&) const = default;
};

// The desktop's settings program, chosen by XDG_CURRENT_DESKTOP (GNOME, KDE, Xfce, Cinnamon); the
// sound mixer pavucontrol stands in for the microphone on other desktops. No desktop has a pane
// for membership of the input group. The program is started with fixed arguments, never through
// a shell, and nothing is ever run with raised privileges.
class DesktopSettingsOpener final : public SettingsOpener {
 public:
  // Whether a program is installed (the default looks along PATH).
  using ProgramFinder = std::function<bool(const QString& program)>;
  // Starts a program detached from this one; false when it could not be started.
  using Launcher = std::function<bool(const SettingsCommand& command)>;

  DesktopSettingsOpener();
  DesktopSettingsOpener(QString currentDesktop, ProgramFinder finder, Launcher launcher);

  bool open(SettingsPane pane) override;

  // The first command for the pane on these desktops (XDG_CURRENT_DESKTOP, colon-separated)
  // whose program is installed.
  static std::optional<SettingsCommand> commandFor(SettingsPane pane, const QString& currentDesktop,
                                                   const ProgramFinder& installed);

 private:
  QString currentDesktop_;
  ProgramFinder finder_;
  Launcher launcher_;
};

}  // namespace platform

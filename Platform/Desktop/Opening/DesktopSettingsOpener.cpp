/*
 * Picks and starts the settings program for a pane from a fixed table matched against
 * XDG_CURRENT_DESKTOP. commandFor walks the table in order and returns the first row for the pane
 * whose desktop is among the current desktop's names, or that names no desktop, and whose program
 * is installed; open launches that command. The default constructor looks programs up on PATH and
 * starts them detached, while the other takes the desktop, finder and launcher as given.
 */
#include "Platform/Desktop/Opening/DesktopSettingsOpener.h"

#include <QProcess>
#include <QStandardPaths>
#include <utility>

namespace platform {

namespace {

struct Candidate {
  const char* desktop;  // a name of XDG_CURRENT_DESKTOP; empty for any desktop
  SettingsPane pane;
  SettingsCommand command;
};

// Order matters: desktop rows come before the row for any desktop, so pavucontrol serves the
// microphone only when no desktop's program matches and is installed. No accessibility row is for
// any desktop, so elsewhere accessibility gives nothing.
QList<Candidate> candidates() {
  using enum SettingsPane;
  return {
      {"GNOME", accessibility, {"gnome-control-center", {"universal-access"}}},
      {"GNOME", microphone, {"gnome-control-center", {"sound"}}},
      {"Unity", accessibility, {"gnome-control-center", {"universal-access"}}},
      {"Unity", microphone, {"gnome-control-center", {"sound"}}},
      {"KDE", accessibility, {"systemsettings", {"kcm_access"}}},
      {"KDE", microphone, {"systemsettings", {"kcm_pulseaudio"}}},
      {"XFCE", accessibility, {"xfce4-accessibility-settings", {}}},
      {"X-Cinnamon", accessibility, {"cinnamon-settings", {"universal-access"}}},
      {"X-Cinnamon", microphone, {"cinnamon-settings", {"sound"}}},
      {"", microphone, {"pavucontrol", {"--tab=4"}}},
  };
}

}  // namespace

DesktopSettingsOpener::DesktopSettingsOpener()
    : DesktopSettingsOpener(
          qEnvironmentVariable("XDG_CURRENT_DESKTOP"),
          [](const QString& program) { return !QStandardPaths::findExecutable(program).isEmpty(); },
          [](const SettingsCommand& command) {
            return QProcess::startDetached(command.program, command.arguments);
          }) {}

DesktopSettingsOpener::DesktopSettingsOpener(QString currentDesktop, ProgramFinder finder,
                                             Launcher launcher)
    : currentDesktop_(std::move(currentDesktop)),
      finder_(std::move(finder)),
      launcher_(std::move(launcher)) {}

std::optional<SettingsCommand> DesktopSettingsOpener::commandFor(SettingsPane pane,
                                                                 const QString& currentDesktop,
                                                                 const ProgramFinder& installed) {
  // The variable may name several desktops separated by colons, such as "ubuntu:GNOME"; each name
  // is compared without regard to case.
  QStringList desktops = currentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts);
  for (const Candidate& candidate : candidates()) {
    QString desktop = QString::fromLatin1(candidate.desktop);
    bool forThisDesktop = desktop.isEmpty() || desktops.contains(desktop, Qt::CaseInsensitive);
    // A program that is not installed moves the search on to the next row instead of ending it.
    if (candidate.pane == pane && forThisDesktop && installed(candidate.command.program)) {
      return candidate.command;
    }
  }
  return std::nullopt;
}

bool DesktopSettingsOpener::open(SettingsPane pane) {
  std::optional<SettingsCommand> command = commandFor(pane, currentDesktop_, finder_);
  // False both when no row matched and when the launcher failed.
  return command && launcher_(*command);
}

}  // namespace platform

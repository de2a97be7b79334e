#pragma once

#include <QIcon>
#include <QList>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>
#include <functional>

#include "Platform/Desktop/Windows/ActivationPolicy.h"

namespace platform {

// The program's place on the desktop. Regular: its windows have their taskbar entries and there
// is no tray icon. Accessory: the windows are kept out of the taskbar and a tray icon opens the
// main window; its menu also opens the settings and quits the program. Where the desktop has no
// tray, the taskbar entry stays, so that the window can always be reached.
class TrayActivationPolicy final : public QObject, public ActivationPolicy {
  Q_OBJECT

 public:
  struct Settings {
    QIcon icon;
    QString toolTip;
    // Opens the main window (the tray icon's click and its menu item).
    std::function<void()> showWindow;
    // The menu's other two items.
    std::function<void()> showSettings;
    std::function<void()> quit;
    // Whether the desktop shows tray icons; QSystemTrayIcon's answer unless a test gives one.
    std::function<bool()> trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
  };

  explicit TrayActivationPolicy(Settings settings, QObject* parent = nullptr);
  Q_DISABLE_COPY_MOVE(TrayActivationPolicy)

  // A window of the program (the main window, the settings window), once it exists; the policy
  // applies to it from then on, for as long as it exists.
  void addWindow(QWidget* window);
  void setActivationPolicy(Policy policy) override;

  bool isTrayIconVisible() const { return tray_.isVisible(); }
  // Whether the windows are meant to have their taskbar entries (the desktop is told so).
  bool isWindowInTaskbar() const { return inTaskbar_; }
  QMenu& trayMenu() { return menu_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildMenu();
  void apply();

  Settings settings_;
  QMenu menu_;
  QSystemTrayIcon tray_;
  QList<QPointer<QWidget>> windows_;
  Policy policy_ = Policy::regular;
  bool inTaskbar_ = true;
  bool reportedNoTray_ = false;
};

}  // namespace platform

/*
 * Shows or hides the tray icon according to the policy and keeps each registered window's taskbar
 * entry in step through X11TaskbarEntry. apply computes inTaskbar_ and writes it to every living
 * window. addWindow writes it to a new window at once, and the event filter writes it again on
 * every show, so windows that are added or reshown after a policy change still get the current
 * state.
 */
#include "Platform/Desktop/Windows/TrayActivationPolicy.h"

#include <QEvent>

#include "Platform/Desktop/Logging/ConsoleLog.h"
#include "Platform/Desktop/Windows/X11TaskbarEntry.h"

namespace platform {

TrayActivationPolicy::TrayActivationPolicy(Settings settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)) {
  tray_.setIcon(settings_.icon);
  tray_.setToolTip(settings_.toolTip);
  buildMenu();
  tray_.setContextMenu(&menu_);
  // A click opens the window; the menu comes with the context click.
  connect(&tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
    // The context reason already opens the menu set on the icon; every other activation opens the
    // window.
    if (why == QSystemTrayIcon::Context) return;
    if (settings_.showWindow) settings_.showWindow();
  });
}

void TrayActivationPolicy::buildMenu() {
  auto item = [this](const QString& text, const std::function<void()>& action) {
    // The lambda holds its own copy of the callback, and an empty callback makes the item do
    // nothing.
    connect(menu_.addAction(text), &QAction::triggered, this, [action] {
      if (action) action();
    });
  };
  item(QStringLiteral("Open murmel"), settings_.showWindow);
  item(QStringLiteral("Settings…"), settings_.showSettings);
  menu_.addSeparator();
  item(QStringLiteral("Quit murmel"), settings_.quit);
}

void TrayActivationPolicy::addWindow(QWidget* window) {
  // A QPointer turns null when its window is destroyed; pruning those entries here keeps the list
  // to living windows.
  windows_.removeAll(nullptr);
  if (!window || windows_.contains(window)) return;
  windows_.append(window);
  window->installEventFilter(this);
  X11TaskbarEntry::setShown(*window, inTaskbar_);
}

void TrayActivationPolicy::setActivationPolicy(Policy policy) {
  policy_ = policy;
  apply();
}

// The window manager forgets a window's states when it is hidden: they are written again each
// time it is about to be shown.
bool TrayActivationPolicy::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Show && watched->isWidgetType()) {
    X11TaskbarEntry::setShown(*static_cast<QWidget*>(watched), inTaskbar_);
  }
  return QObject::eventFilter(watched, event);
}

void TrayActivationPolicy::apply() {
  bool accessory = policy_ == Policy::accessory;
  if (accessory && !settings_.trayAvailable()) {
    if (!reportedNoTray_) {
      ConsoleLog::out("⚠️  No system tray on this desktop: the taskbar icon stays");
      reportedNoTray_ = true;
    }
    accessory = false;
  }
  tray_.setVisible(accessory);
  inTaskbar_ = !accessory;
  for (const QPointer<QWidget>& window : windows_) {
    if (window) X11TaskbarEntry::setShown(*window, inTaskbar_);
  }
}

}  // namespace platform

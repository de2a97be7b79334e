/*
 * Keeps a tray icon and one window in step with the activation policy. Accessory shows the icon
 * and makes the window a tool window, which has no taskbar entry; regular hides the icon and
 * clears the flag. Both setters end in apply, so setWindow and setActivationPolicy work in either
 * order.
 */
#include "Platform/Desktop/TrayActivationPolicy.h"

#include "Platform/Desktop/ConsoleLog.h"

namespace platform {

TrayActivationPolicy::TrayActivationPolicy(Settings settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)) {
  tray_.setIcon(settings_.icon);
  tray_.setToolTip(settings_.toolTip);
  connect(&tray_, &QSystemTrayIcon::activated, this, [this] {
    if (settings_.showWindow) settings_.showWindow();
  });
}

void TrayActivationPolicy::setWindow(QWidget* window) {
  window_ = window;
  apply();
}

void TrayActivationPolicy::setActivationPolicy(Policy policy) {
  policy_ = policy;
  apply();
}

bool TrayActivationPolicy::isWindowInTaskbar() const {
  return !window_ || !window_->windowFlags().testFlag(Qt::Tool);
}

void TrayActivationPolicy::apply() {
  bool accessory = policy_ == Policy::accessory;
  // Accessory without a tray would leave the window unreachable, so it falls back to regular; the
  // warning is printed once per instance.
  if (accessory && !settings_.trayAvailable()) {
    if (!reportedNoTray_) {
      ConsoleLog::out("⚠️  No system tray on this desktop: the taskbar icon stays");
      reportedNoTray_ = true;
    }
    accessory = false;
  }
  tray_.setVisible(accessory);
  if (!window_ || window_->windowFlags().testFlag(Qt::Tool) == accessory) return;
  // A tool window has no taskbar entry. Changing the flags hides a shown window; it comes back.
  bool shown = window_->isVisible();
  window_->setWindowFlag(Qt::Tool, accessory);
  if (shown) window_->show();
}

}  // namespace platform

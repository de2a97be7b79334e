/*
 * Brings a window forward by clearing only its minimized bit before showing, raising and
 * activating it. Once a dialog finishes, it reactivates the dialog's top-level parent, but only if
 * that window still exists and is visible.
 */
#include "Sources/Windows/UI/WindowFocus.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

namespace murmel::ui {

void WindowFocus::bringToFront(QWidget& window) {
  window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  window.show();
  window.raise();
  window.activateWindow();
}

void WindowFocus::returnWhenClosed(QDialog& dialog) {
  QWidget* parent = dialog.parentWidget();
  if (!parent) return;
  QPointer<QWidget> owner = parent->window();
  QObject::connect(&dialog, &QDialog::finished, owner, [owner] {
    if (owner && owner->isVisible()) owner->activateWindow();
  });
}

}  // namespace murmel::ui

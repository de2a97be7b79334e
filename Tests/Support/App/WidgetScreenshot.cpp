#include "Tests/Support/App/WidgetScreenshot.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPixmap>
#include <QWidget>

namespace testsupport {

QString screenshotPath(const QString& name) {
  return QCoreApplication::applicationDirPath() + "/screenshots/" + name + ".png";
}

QString saveScreenshot(QWidget& widget, const QString& name) {
  // A window lays itself out and polishes its children only once shown.
  if (!widget.isVisible()) widget.show();
  QCoreApplication::processEvents();
  QString path = screenshotPath(name);
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return {};
  return widget.grab().save(path) ? path : QString();
}

}  // namespace testsupport

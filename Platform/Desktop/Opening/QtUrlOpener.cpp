/*
 * Rejects invalid addresses itself, then leaves the rest to Qt's desktop services.
 */
#include "Platform/Desktop/Opening/QtUrlOpener.h"

#include <QDesktopServices>

namespace platform {

bool QtUrlOpener::open(const QUrl& url) {
  if (!url.isValid()) return false;
  return QDesktopServices::openUrl(url);
}

}  // namespace platform

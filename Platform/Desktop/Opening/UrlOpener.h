#pragma once

#include <QUrl>

namespace platform {

// Hands an address to the desktop, which opens it in the user's browser or the program that
// handles its scheme.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // False when the desktop could not open it; callers may ignore that.
  virtual bool open(const QUrl& url) = 0;
};

}  // namespace platform

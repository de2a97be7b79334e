#pragma once

#include <QPixmap>

namespace murmel {

// The icon the desktop shows for the running program: the application's window icon when it has
// one, else the icon bundled with the program.
class ApplicationIcon {
 public:
  static QPixmap pixmap(int side, qreal devicePixelRatio = 1.0);
};

}  // namespace murmel

#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>

#include "Platform/Desktop/Screens/ScreenCoordinates.h"

namespace platform {
class Screens;
}

namespace murmel {

// One screen in the indicators' y-up coordinates (origin at the bottom-left corner of the main
// screen), where the caret lookup reports and the indicators are placed. A rectangle's origin is
// its bottom-left corner.
struct ScreenArea {
  QRectF frame;
  QRectF visibleFrame;  // without the desktop's panels

  // Half-open: the left and bottom edges belong to the screen, the right and top ones do not,
  // so two screens side by side never both hold a point.
  bool contains(QPointF point) const;
};

// The screens in the platform's order, the main screen first.
QList<ScreenArea> screenAreas(const platform::Screens& screens);

// The flip between Qt's coordinates and y-up ones, against the main screen (against an empty
// rectangle when there is no screen).
platform::ScreenCoordinates screenCoordinates(const platform::Screens& screens);

}  // namespace murmel

/*
 * Turns the platform's screens into y-up areas that share one origin. screenCoordinates builds the
 * flip from the main screen's geometry, and screenAreas applies that flip to each screen's full
 * and available rectangles.
 */
#include "Sources/Indicators/ScreenArea.h"

#include "Platform/Desktop/Screens/Screens.h"

namespace murmel {

bool ScreenArea::contains(QPointF point) const {
  // A point exactly on the right edge (x == left + width) or the top edge falls outside.
  return point.x() >= frame.left() && point.x() < frame.left() + frame.width() &&
         point.y() >= frame.top() && point.y() < frame.top() + frame.height();
}

platform::ScreenCoordinates screenCoordinates(const platform::Screens& screens) {
  std::optional<platform::ScreenInfo> main = screens.mainScreen();
  return platform::ScreenCoordinates(main ? QRectF(main->geometry) : QRectF());
}

QList<ScreenArea> screenAreas(const platform::Screens& screens) {
  platform::ScreenCoordinates flip = screenCoordinates(screens);
  QList<ScreenArea> areas;
  for (const platform::ScreenInfo& info : screens.screens()) {
    areas.append({.frame = flip.toYUp(QRectF(info.geometry)),
                  .visibleFrame = flip.toYUp(QRectF(info.availableGeometry))});
  }
  return areas;
}

}  // namespace murmel

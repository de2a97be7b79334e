/*
 * Answers lookups of the main screen, of an id and of a point on top of the subclass's screens()
 * list, asking for that list again on each call.
 */
#include "Platform/Desktop/Screens/Screens.h"

#include <limits>

namespace platform {

namespace {

// Zero inside the rectangle, else the squared gap along each axis in 64 bits; e.g. point (2000,50)
// beside a rectangle whose right edge is 1919 gives dx 81 and dy 0.
qint64 distanceSquared(const QRect& rect, QPoint point) {
  qint64 dx = point.x() < rect.left()    ? rect.left() - point.x()
              : point.x() > rect.right() ? point.x() - rect.right()
                                         : 0;
  qint64 dy = point.y() < rect.top()      ? rect.top() - point.y()
              : point.y() > rect.bottom() ? point.y() - rect.bottom()
                                          : 0;
  return dx * dx + dy * dy;
}

}  // namespace

std::optional<ScreenInfo> Screens::mainScreen() const {
  const QList<ScreenInfo> all = screens();
  if (all.isEmpty()) return std::nullopt;
  return all.first();
}

std::optional<ScreenInfo> Screens::screen(quint64 id) const {
  for (const ScreenInfo& info : screens()) {
    if (info.id == id) return info;
  }
  return std::nullopt;
}

std::optional<ScreenInfo> Screens::screenAt(QPoint point) const {
  std::optional<ScreenInfo> nearest;
  qint64 nearestDistance = std::numeric_limits<qint64>::max();
  for (const ScreenInfo& info : screens()) {
    qint64 distance = distanceSquared(info.geometry, point);
    // Strict less-than keeps the earlier screen on a tie, so the main screen wins when it is
    // equally near.
    if (distance < nearestDistance) {
      nearest = info;
      nearestDistance = distance;
    }
  }
  return nearest;
}

}  // namespace platform

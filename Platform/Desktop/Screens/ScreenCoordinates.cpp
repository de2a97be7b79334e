/*
 * Mirrors y about the main screen's bottom edge and shifts x by its left edge, each direction
 * undoing the other.
 */
#include "Platform/Desktop/Screens/ScreenCoordinates.h"

namespace platform {

QPointF ScreenCoordinates::toYUp(const QPointF& qtPoint) const {
  return {qtPoint.x() - mainScreen_.x(), baseline() - qtPoint.y()};
}

QPointF ScreenCoordinates::toQt(const QPointF& yUpPoint) const {
  return {yUpPoint.x() + mainScreen_.x(), baseline() - yUpPoint.y()};
}

QRectF ScreenCoordinates::toYUp(const QRectF& qtRect) const {
  // E.g. main screen (0,0,1920,1080): the Qt rectangle (100,900,200,100) has its bottom at 1000,
  // giving the y-up origin (100,80) with the size kept.
  QPointF bottomLeft = toYUp(QPointF(qtRect.x(), qtRect.y() + qtRect.height()));
  return {bottomLeft, qtRect.size()};
}

QRectF ScreenCoordinates::toQt(const QRectF& yUpRect) const {
  QPointF topLeft = toQt(QPointF(yUpRect.x(), yUpRect.y() + yUpRect.height()));
  return {topLeft, yUpRect.size()};
}

}  // namespace platform

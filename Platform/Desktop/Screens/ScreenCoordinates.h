#pragma once

#include <QPointF>
#include <QRectF>

namespace platform {

// Converts between Qt's global coordinates (origin at the top-left corner of the virtual desktop,
// y growing downwards) and the indicators' coordinates (origin at the bottom-left corner of the
// main screen, y growing upwards), in which caret points and bubble placement are reckoned.
class ScreenCoordinates {
 public:
  // The main screen's geometry in Qt's global coordinates.
  explicit ScreenCoordinates(const QRectF& mainScreen) : mainScreen_(mainScreen) {}

  QPointF toYUp(const QPointF& qtPoint) const;
  QPointF toQt(const QPointF& yUpPoint) const;

  // A rectangle keeps its size; its origin is the top-left corner in Qt's coordinates and the
  // bottom-left corner in y-up coordinates.
  QRectF toYUp(const QRectF& qtRect) const;
  QRectF toQt(const QRectF& yUpRect) const;

  // The y-up point of a Qt rectangle's bottom-left corner (only x, y and height are used).
  QPointF bottomLeftYUp(const QRectF& qtRect) const { return toYUp(qtRect).topLeft(); }

 private:
  double baseline() const { return mainScreen_.y() + mainScreen_.height(); }
  QRectF mainScreen_;
};

}  // namespace platform

#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainterPath>
#include <QRectF>

class QPainter;

namespace murmel {

// The accent of the bubble's visualisation and the hold countdown.
QColor goldColor();
// The bubble's dark translucent disc (a heads-up-display material: no blur of what lies behind,
// which X11 cannot give, so a little more opaque).
QColor bubbleDiscColor();

// Clears a window of the bubble's kind to transparent and draws its pill: the disc colour with a
// faint light rim, corners as round as the window is high.
void paintPillBackground(QPainter& painter, const QRect& windowRect);

// The desktop's interface font at a pixel size and weight. Texts that may carry emoji get the
// colour emoji font behind it, for the characters the interface font lacks.
QFont indicatorFont(int pixelSize, QFont::Weight weight, bool withEmoji = false);

// A circle's arc around a centre, from a start angle over a span, in degrees, counter-clockwise
// on screen for positive values (zero at three o'clock).
QPainterPath circleArc(QPointF centre, double radius, double startDegrees, double spanDegrees);

// How one drawn shape looks, with a glow (a blurred copy of itself) behind it.
struct ShapeStyle {
  QColor stroke = Qt::transparent;
  double lineWidth = 1;
  Qt::PenCapStyle cap = Qt::FlatCap;
  QColor fill = Qt::transparent;
  double opacity = 1;  // of the shape and its glow together
  QColor shadowColor = Qt::transparent;
  double shadowRadius = 0;
  double shadowOpacity = 0;
};

// Paints the shape with its glow; the glow is clipped to the area.
void paintShape(QPainter& painter, const QPainterPath& path, const ShapeStyle& style,
                const QRectF& area);

// A Gaussian-like blur (three box passes) of a premultiplied ARGB image, in place.
void blurImage(QImage& image, double sigma);

// The small spinning progress indicator: twelve spokes, the one at `step` (0 to 11, clockwise
// from twelve o'clock) brightest and the ones behind it fading.
void paintSpinner(QPainter& painter, const QRectF& rect, int step, const QColor& color);
inline constexpr int spinnerSteps = 12;
inline constexpr double spinnerStepSeconds = 1.0 / 12;

// A soft drop shadow of a rounded rectangle, drawn into an image that covers `area`.
QImage roundedShadow(const QRectF& area, const QRectF& rect, double cornerRadius,
                     const QColor& color, double blurRadius, qreal scale);

}  // namespace murmel

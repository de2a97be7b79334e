/*
 * Shared painting helpers for the indicator windows: colours, fonts, arcs, a spinner and a
 * software blur for glows and shadows. paintShape draws a path into an offscreen premultiplied
 * image, sized to the shape plus the reach of its glow. When the style asks for a shadow, it lays
 * a tinted, blurred copy underneath, then draws the result at the style's opacity. blurImage
 * approximates a Gaussian with three in-place horizontal and vertical box passes over 32-bit
 * pixels. roundedShadow uses it for soft rounded rectangles. Images are sized in device pixels, so
 * blur deviations are scaled by the pixel ratio.
 */
#include "Sources/Indicators/IndicatorPainting.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <vector>

namespace murmel {

namespace {

// One horizontal or vertical box pass over the four premultiplied channels.
void boxPass(QImage& image, int radius, bool horizontal) {
  const int width = image.width();
  const int height = image.height();
  const int lines = horizontal ? height : width;
  const int length = horizontal ? width : height;
  const int window = 2 * radius + 1;
  // Each line is copied before it is written back; otherwise the blurred pixels already written
  // would feed the sums of the pixels after them.
  std::vector<quint32> line(static_cast<size_t>(length));
  for (int l = 0; l < lines; ++l) {
    auto pixel = [&](int i) -> quint32& {
      int x = horizontal ? i : l;
      int y = horizontal ? l : i;
      // Each pixel is read as one 32-bit word, so the image must use a 32-bit format such as
      // ARGB32_Premultiplied.
      return reinterpret_cast<quint32*>(image.scanLine(y))[x];
    };
    for (int i = 0; i < length; ++i) line[static_cast<size_t>(i)] = pixel(i);
    int sums[4] = {0, 0, 0, 0};
    auto add = [&](int i, int sign) {
      // Pixels past either end count as zero, while the divisor stays `window`. Edges therefore
      // fade toward transparent. Example: radius 1 at i = 0 sums only pixels 0 and 1 and divides
      // by 3.
      if (i < 0 || i >= length) return;
      quint32 value = line[static_cast<size_t>(i)];
      for (int c = 0; c < 4; ++c) sums[c] += sign * static_cast<int>((value >> (8 * c)) & 0xff);
    };
    // The running sum starts over positions -radius..radius. Each step below drops i-radius and
    // adds i+radius+1, so every pixel costs constant work whatever the radius.
    for (int i = -radius; i <= radius; ++i) add(i, 1);
    for (int i = 0; i < length; ++i) {
      quint32 value = 0;
      // A sum of `window` bytes divided by `window` stays within 0..255, so no channel spills into
      // its neighbour.
      for (int c = 0; c < 4; ++c) value |= static_cast<quint32>(sums[c] / window) << (8 * c);
      pixel(i) = value;
      add(i - radius, -1);
      add(i + radius + 1, 1);
    }
  }
}

}  // namespace

QColor goldColor() {
  return QColor::fromRgbF(1.0f, 0.84f, 0.0f, 1.0f);
}

QColor bubbleDiscColor() {
  return QColor(30, 30, 32, 224);
}

void paintPillBackground(QPainter& painter, const QRect& windowRect) {
  // Source mode replaces earlier content with transparency instead of blending over it.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.fillRect(windowRect, Qt::transparent);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  // The half-pixel inset keeps the 1-pixel pen inside the window. A corner radius of half the
  // height makes both ends semicircles.
  QRectF pill = QRectF(windowRect).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(QPen(QColor(255, 255, 255, 38), 1));
  painter.setBrush(bubbleDiscColor());
  painter.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
}

QFont indicatorFont(int pixelSize, QFont::Weight weight, bool withEmoji) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setPixelSize(pixelSize);
  font.setWeight(weight);
  if (withEmoji) {
    // The family the request resolves to, not an alias such as "Sans Serif": with an alias first
    // the emoji font would be taken for digits and spaces too, which it also has.
    font.setFamilies({QFontInfo(font).family(), QStringLiteral("Noto Color Emoji")});
  }
  return font;
}

QPainterPath circleArc(QPointF centre, double radius, double startDegrees, double spanDegrees) {
  QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
  QPainterPath path;
  // arcMoveTo starts the path at the arc's start, so no line is drawn from the origin. Angles
  // follow Qt's convention: degrees, counter-clockwise positive.
  path.arcMoveTo(box, startDegrees);
  path.arcTo(box, startDegrees, spanDegrees);
  return path;
}

void blurImage(QImage& image, double sigma) {
  // A deviation of 0.25 or less leaves the image untouched.
  if (sigma <= 0.25) return;
  // Three box passes of this width come close to a Gaussian of the given deviation.
  int radius =
      std::max(1, static_cast<int>(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2)));
  for (int pass = 0; pass < 3; ++pass) {
    boxPass(image, radius, true);
    boxPass(image, radius, false);
  }
}

void paintShape(QPainter& painter, const QPainterPath& path, const ShapeStyle& style,
                const QRectF& area) {
  if (style.opacity <= 0) return;
  auto drawShape = [&](QPainter& target) {
    target.setRenderHint(QPainter::Antialiasing);
    target.setBrush(style.fill.alpha() > 0 ? QBrush(style.fill) : QBrush(Qt::NoBrush));
    if (style.stroke.alpha() > 0 && style.lineWidth > 0) {
      QPen pen(style.stroke, style.lineWidth, Qt::SolidLine, style.cap);
      target.setPen(pen);
    } else {
      target.setPen(Qt::NoPen);
    }
    target.drawPath(path);
  };

  // Only the shape and the reach of its glow (three deviations) need an image of their own.
  double reach = style.lineWidth / 2 + 1.5 * style.shadowRadius + 2;
  QRectF bounds =
      path.boundingRect().adjusted(-reach, -reach, reach, reach).intersected(area).toAlignedRect();
  if (bounds.isEmpty()) return;
  qreal scale = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  QImage layer((bounds.size() * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
  layer.setDevicePixelRatio(scale);
  layer.fill(Qt::transparent);
  {
    QPainter shapePainter(&layer);
    // The translation moves the path's coordinates onto the layer, whose origin is bounds'
    // top-left corner.
    shapePainter.translate(-bounds.topLeft());
    drawShape(shapePainter);
  }
  // Through Qt's implicit sharing, `composed` shares `layer`'s data until fill() detaches it, so
  // `layer` stays intact for the final draw.
  QImage composed = layer;
  if (style.shadowOpacity > 0 && style.shadowColor.alpha() > 0) {
    QImage shadow = layer;
    {
      QPainter tint(&shadow);
      // SourceIn keeps the shape's alpha and replaces its colour with the shadow colour.
      tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
      tint.fillRect(shadow.rect(), style.shadowColor);
    }
    // A layer's shadow radius is about twice the deviation of its blur.
    blurImage(shadow, style.shadowRadius * scale / 2);
    composed.fill(Qt::transparent);
    QPainter compose(&composed);
    compose.setOpacity(std::min(1.0, style.shadowOpacity));
    compose.drawImage(QPointF(0, 0), shadow);
    compose.setOpacity(1);
    compose.drawImage(QPointF(0, 0), layer);
  }
  painter.save();
  // The style's opacity is capped at 1 and multiplied into whatever opacity the painter already
  // has.
  painter.setOpacity(painter.opacity() * std::min(1.0, style.opacity));
  painter.drawImage(bounds.topLeft(), composed);
  painter.restore();
}

void paintSpinner(QPainter& painter, const QRectF& rect, int step, const QColor& color) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(rect.center());
  double outer = std::min(rect.width(), rect.height()) / 2;
  double inner = outer * 0.45;
  QPen pen(color, outer * 0.2, Qt::SolidLine, Qt::RoundCap);
  for (int spoke = 0; spoke < spinnerSteps; ++spoke) {
    // This counts how many steps ago the spoke led, wrapped into 0..spinnerSteps-1 even when the
    // difference is negative. The spoke equal to `step` is at full alpha, and each step behind
    // loses 0.07 of it.
    int behind = ((step - spoke) % spinnerSteps + spinnerSteps) % spinnerSteps;
    QColor spokeColor = color;
    spokeColor.setAlphaF(static_cast<float>(color.alphaF() * (1.0 - behind * 0.07)));
    pen.setColor(spokeColor);
    painter.setPen(pen);
    painter.save();
    painter.rotate(spoke * 360.0 / spinnerSteps);
    // The outer end stops half a pen width short, so the round cap stays within `rect`.
    painter.drawLine(QPointF(0, -inner), QPointF(0, -outer + pen.widthF() / 2));
    painter.restore();
  }
  painter.restore();
}

QImage roundedShadow(const QRectF& area, const QRectF& rect, double cornerRadius,
                     const QColor& color, double blurRadius, qreal scale) {
  // `area` sets the image's extent in logical units and must leave room around `rect` for the
  // blur; anything outside it is cut off.
  QImage image((area.size() * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(scale);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(-area.topLeft());
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawRoundedRect(rect, cornerRadius, cornerRadius);
  }
  blurImage(image, blurRadius * scale / 2);
  return image;
}

}  // namespace murmel

/*
 * Draws a word inside a capsule sized from its text. The width is the text's advance plus 7 px on
 * each side, and the height is the font height plus 2 px above and below. The fixed size policy
 * holds it at that size. setText changes the geometry only when the text differs, and setColor
 * only repaints.
 */
#include "Sources/Windows/UI/Badge.h"

#include <QFontMetrics>
#include <QPainter>

#include "Sources/Windows/UI/Colors.h"
#include "Sources/Windows/UI/TextStyle.h"

namespace murmel::ui {

namespace {
constexpr int horizontalPadding = 7;
constexpr int verticalPadding = 2;
}  // namespace

Badge::Badge(const QString& text, const QColor& color, QWidget* parent)
    : QWidget(parent), text_(text), color_(color) {
  setFont(textFont(TextStyle::caption2, QFont::DemiBold));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Badge::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  updateGeometry();
  update();
}

void Badge::setColor(const QColor& color) {
  color_ = color;
  update();
}

QSize Badge::sizeHint() const {
  QFontMetrics metrics(font());
  return {metrics.horizontalAdvance(text_) + 2 * horizontalPadding,
          metrics.height() + 2 * verticalPadding};
}

void Badge::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset puts the 1 px outline on pixel centres so it is not clipped. A radius of
  // half the height turns the ends into semicircles.
  QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  // Outline at 35% and fill at 15% of the colour's opacity; the text is drawn in the full colour.
  painter.setPen(QPen(Colors::withOpacity(color_, 0.35), 1));
  painter.setBrush(Colors::withOpacity(color_, 0.15));
  painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
  painter.setPen(color_);
  painter.drawText(rect(), Qt::AlignCenter, text_);
}

}  // namespace murmel::ui

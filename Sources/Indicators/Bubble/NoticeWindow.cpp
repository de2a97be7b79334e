/*
 * setText stores the message, uses it as the accessible name and resizes the window to the width
 * the text needs in the notice font, capped at maximumWidth. paintEvent draws the pill, the dimmed
 * microphone and the text, elided to fit.
 */
#include "Sources/Indicators/Bubble/NoticeWindow.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QRegion>
#include <algorithm>
#include <cmath>

#include "Sources/Indicators/IndicatorPainting.h"

namespace murmel {

namespace {

constexpr int fontSize = 13;
// The microphone sits where it sits in the bubble: 7 inside the disc.
const QRectF symbolRect(7, 7, 18, 18);
constexpr double textLeft = 32;
constexpr double textRightMargin = 14;

QFont noticeFont() {
  return indicatorFont(fontSize, QFont::Medium);
}

}  // namespace

NoticeWindow::NoticeWindow(platform::SystemEvents& systemEvents) : OverlayWindow(systemEvents) {
  setObjectName(QStringLiteral("dictationNotice"));
  setFixedSize(pillHeight, pillHeight);
}

void NoticeWindow::setText(const QString& text) {
  text_ = text;
  setAccessibleName(text);
  const double textWidth = QFontMetricsF(noticeFont()).horizontalAdvance(text);
  // Width is 32 for the symbol, plus the text's advance, plus a right margin of 14, rounded up: a
  // 100-wide text gives 146. A longer text is capped at 640 and elided when painted.
  const int width = static_cast<int>(std::ceil(textLeft + textWidth + textRightMargin));
  setFixedSize(std::min(width, maximumWidth), pillHeight);
  update();
}

QRectF NoticeWindow::textRect() const {
  // The text gets the width left after the left offset and the right margin. Its full height lets
  // AlignVCenter centre the line.
  return {textLeft, 0, width() - textLeft - textRightMargin, static_cast<double>(height())};
}

QRegion NoticeWindow::opaqueShape() const {
  return roundedShape(QRectF(rect()), pillHeight / 2.0);
}

void NoticeWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  paintPillBackground(painter, rect());
  // Dimmed: the microphone is not listening.
  microphone_.paint(painter, symbolRect, QColor(255, 255, 255, 140));

  QFont font = noticeFont();
  painter.setFont(font);
  painter.setPen(Qt::white);
  QRectF area = textRect();
  QString shown = QFontMetricsF(font).elidedText(text_, Qt::ElideRight, area.width());
  painter.drawText(area, Qt::AlignVCenter | Qt::AlignLeft, shown);
}

}  // namespace murmel

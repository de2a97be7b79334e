/*
 * Paints a button card for one voice-visualization style: a rounded border, a 50-pixel preview
 * centred near the top, and the style's label beneath it. A selected card gets a 2-pixel accent
 * pen, a faint accent fill and a demi-bold label; an unselected one gets a thin grey pen and no
 * fill. The preview is a dark rounded tile with an orange glow and a hand for trackpadVignette;
 * any other style gets a dark disc with a microphone and a gold mark, which is a short arc for arc
 * and a faded full ring otherwise. setSelected only repaints.
 */
#include "Sources/Windows/Onboarding/StyleChoiceCard.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include "Sources/Windows/UI/Colors.h"
#include "Sources/Windows/UI/Symbol.h"
#include "Sources/Windows/UI/TextStyle.h"

namespace murmel {

using ui::Colors;

namespace {
constexpr double previewSide = 50;
constexpr double padding = 12;
constexpr double labelSpacing = 8;
constexpr double cornerRadius = 10;
}  // namespace

StyleChoiceCard::StyleChoiceCard(VoiceVisualizationStyle style, QWidget* parent)
    : QAbstractButton(parent), style_(style) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFocusPolicy(Qt::TabFocus);
  setText(label(style));
}

void StyleChoiceCard::setSelected(bool selected) {
  if (selected == selected_) return;
  selected_ = selected;
  update();
}

QSize StyleChoiceCard::sizeHint() const {
  QFontMetrics metrics(ui::textFont(ui::TextStyle::caption, QFont::DemiBold));
  // Measured in demi-bold, the weight a selected label uses. Example: a 70-pixel label gives a
  // width of 86, and the height is 24 + 50 + 8 + the line height.
  int width = std::max<int>(previewSide, metrics.horizontalAdvance(text())) + 16;
  return {width, static_cast<int>(2 * padding + previewSide + labelSpacing + metrics.height())};
}

void StyleChoiceCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The 1-pixel inset keeps the 2-pixel selected pen inside the widget.
  QRectF card = QRectF(rect()).adjusted(1, 1, -1, -1);
  QColor accent = Colors::accent();
  painter.setBrush(selected_ ? Colors::withOpacity(accent, 0.1) : QColor(Qt::transparent));
  painter.setPen(selected_ ? QPen(accent, 2)
                           : QPen(Colors::withOpacity(Colors::systemGray(), 0.3), 1));
  painter.drawRoundedRect(card, cornerRadius, cornerRadius);

  QRectF preview((width() - previewSide) / 2, padding, previewSide, previewSide);
  paintPreview(painter, preview);

  painter.setFont(
      ui::textFont(ui::TextStyle::caption, selected_ ? QFont::DemiBold : QFont::Normal));
  painter.setPen(selected_ ? Colors::primaryText() : Colors::secondaryText());
  QRectF text(0, preview.bottom() + labelSpacing, width(),
              height() - preview.bottom() - labelSpacing - padding);
  painter.drawText(text, Qt::AlignHCenter | Qt::AlignTop, label(style_));
}

void StyleChoiceCard::paintPreview(QPainter& painter, const QRectF& frame) const {
  painter.save();
  painter.setPen(Qt::NoPen);
  if (style_ == VoiceVisualizationStyle::trackpadVignette) {
    QPainterPath tile;
    tile.addRoundedRect(frame, 8, 8);
    painter.fillPath(tile, QColor::fromRgbF(0.12f, 0.12f, 0.12f));
    // The glow's radius of 30 reaches past the tile's 25-pixel half side. It stays transparent out
    // to 8 pixels, a clear centre behind the 16-pixel symbol, then rises to 40 % orange at 30.
    QRadialGradient glow(frame.center(), 30);
    glow.setColorAt(8.0 / 30, Qt::transparent);
    glow.setColorAt(1, Colors::withOpacity(Colors::orange(), 0.4));
    painter.fillPath(tile, glow);
    QRectF symbol(frame.center() - QPointF(8, 8), QSizeF(16, 16));
    ui::Symbol(QStringLiteral("hand.raised.fingers.spread.fill"))
        .paint(painter, symbol, Colors::orange());
  } else {
    painter.setBrush(Colors::withOpacity(QColor::fromRgbF(0.22f, 0.22f, 0.22f), 0.8));
    painter.drawEllipse(frame);
    QRectF symbol(frame.center() - QPointF(6.5, 6.5), QSizeF(13, 13));
    ui::Symbol(QStringLiteral("mic.fill")).paint(painter, symbol, Qt::white);
    // The mark sits 3 pixels inside the disc's edge.
    QRectF mark = frame.adjusted(3, 3, -3, -3);
    painter.setBrush(Qt::NoBrush);
    if (style_ == VoiceVisualizationStyle::arc) {
      painter.setPen(QPen(Colors::gold(), 2, Qt::SolidLine, Qt::RoundCap));
      // From 40 degrees above the rightmost point to 14 degrees below it.
      painter.drawArc(mark, -14 * 16, 54 * 16);
    } else {
      painter.setPen(QPen(Colors::withOpacity(Colors::gold(), 0.6), 2, Qt::SolidLine, Qt::FlatCap));
      painter.drawEllipse(mark);
    }
  }
  // Restores the pen and brush changed above, so the caller's painter is as it was before the
  // call.
  painter.restore();
}

}  // namespace murmel

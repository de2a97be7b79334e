/*
 * Draws and drives one selectable card for a recording style. The card is a checkable button whose
 * check state is changed only from outside through setSelected: nextCheckState does nothing, so a
 * click only emits clicked, which runs the caller's action, and the caller reports the new choice
 * back. Its size comes from the widest label of all styles, so cards in one row ask for the same
 * room. paintEvent draws the outline, the StylePreview miniature and the label from the current
 * check state.
 */
#include "Sources/Windows/Settings/StyleCard.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>

#include "Sources/Windows/Settings/StylePreview.h"
#include "Sources/Windows/UI/Colors.h"
#include "Sources/Windows/UI/TextStyle.h"

namespace murmel {

using ui::Colors;

namespace {
constexpr int verticalPadding = 12;
constexpr int spacing = 8;
constexpr int sidePadding = 10;
constexpr double cornerRadius = 10;
}  // namespace

StyleCard::StyleCard(VoiceVisualizationStyle style, bool isSelected, std::function<void()> action,
                     QWidget* parent)
    : QAbstractButton(parent), style_(style), action_(std::move(action)) {
  setCheckable(true);
  setChecked(isSelected);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(label(style_));
  // Cards side by side share their row equally, whatever their labels.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  // With the horizontal policy ignored, the layout would otherwise be free to squeeze the card
  // below what its content needs; this sets the floor.
  setMinimumSize(minimumSizeHint());
  // Emitted without any change of check state, because nextCheckState is empty.
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (action_) action_();
  });
}

void StyleCard::setSelected(bool selected) {
  // No repaint when nothing changes.
  if (selected == isChecked()) return;
  setChecked(selected);
  update();
}

void StyleCard::nextCheckState() {
  // The caller decides what is chosen.
}

bool StyleCard::hitButton(const QPoint& position) const {
  return rect().contains(position);
}

// Bold when selected, so a chosen label is wider; sizes are measured with the bold face for that
// reason.
QFont StyleCard::labelFont(bool selected) const {
  return ui::textFont(ui::TextStyle::caption, selected ? QFont::DemiBold : QFont::Normal);
}

QSize StyleCard::sizeHint() const {
  return minimumSizeHint();
}

// For example, if the widest bold label is 70 px, the width is max(50, 70) + 2 × 10 = 90; with a
// 16 px line the height is 12 + 50 + 8 + 16 + 12 = 98.
QSize StyleCard::minimumSizeHint() const {
  // As wide as the widest label of any style, so that every card asks for the same width.
  QFontMetrics metrics(labelFont(true));
  int widest = StylePreview::side;
  for (VoiceVisualizationStyle each : allVoiceVisualizationStyles) {
    widest = std::max(widest, metrics.horizontalAdvance(label(each)));
  }
  return {widest + 2 * sidePadding,
          verticalPadding + StylePreview::side + spacing + metrics.height() + verticalPadding};
}

void StyleCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  bool selected = isChecked();
  // The outline is stroked on the card's edge; keep it inside the widget.
  QRectF card = QRectF(rect()).adjusted(1, 1, -1, -1);
  painter.setPen(Qt::NoPen);
  if (selected) {
    painter.setBrush(Colors::withOpacity(Colors::accent(), 0.1));
    painter.drawRoundedRect(card, cornerRadius, cornerRadius);
  }
  // Chosen: a 2 px accent outline over the tinted fill; otherwise a 1 px grey outline at 30%
  // opacity and no fill.
  QPen outline = selected ? QPen(Colors::accent(), 2)
                          : QPen(Colors::withOpacity(Colors::systemGray(), 0.3), 1);
  outline.setCapStyle(Qt::FlatCap);
  outline.setJoinStyle(Qt::MiterJoin);
  painter.setPen(outline);
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(card, cornerRadius, cornerRadius);

  QFont font = labelFont(selected);
  QFontMetrics metrics(font);
  // Preview and label form one block centred vertically; extra height is split evenly above and
  // below it.
  double contentHeight = StylePreview::side + spacing + metrics.height();
  double top = (height() - contentHeight) / 2;
  QRectF preview((width() - StylePreview::side) / 2.0, top, StylePreview::side, StylePreview::side);
  StylePreview::paint(painter, preview, style_);

  painter.setFont(font);
  painter.setPen(selected ? Colors::primaryText() : Colors::secondaryText());
  QRectF text(0, preview.bottom() + spacing, width(), metrics.height());
  // Elided to 4 px less than the card's width, so a card narrower than its label shows a shortened
  // name.
  painter.drawText(text, Qt::AlignHCenter | Qt::AlignVCenter,
                   metrics.elidedText(label(style_), Qt::ElideRight, width() - 4));

  if (hasFocus()) {
    painter.setPen(QPen(Colors::withOpacity(Colors::accent(), 0.5), 1, Qt::DashLine));
    // The dashed focus ring sits 3 px inside the outline with its corner radius 3 smaller, so both
    // curves stay concentric.
    painter.drawRoundedRect(card.adjusted(3, 3, -3, -3), cornerRadius - 3, cornerRadius - 3);
  }
}

}  // namespace murmel

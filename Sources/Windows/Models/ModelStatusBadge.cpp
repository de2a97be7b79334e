/*
 * Draws a fixed-size pill for a ModelState: a rounded rectangle tinted with the state's colour at
 * 20% opacity, a solid dot of that colour on the left and the state's caption after it. caption
 * and color map each state to its text and tint. setState repaints and re-lays out only on a real
 * change, because sizeHint measures the current caption in the widget's font. Sizing and painting
 * use the same padding constants, so the text rectangle in paintEvent begins exactly where
 * sizeHint reserved room for it.
 */
#include "Sources/Windows/Models/ModelStatusBadge.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>

#include "Sources/Windows/UI/Colors.h"
#include "Sources/Windows/UI/TextStyle.h"

namespace murmel {

namespace {

constexpr int badgeDotSide = 8;
constexpr int dotTextSpacing = 6;
constexpr int horizontalPadding = 8;
constexpr int verticalPadding = 4;
constexpr double badgeCornerRadius = 8;

QColor cyan() {
  return QColor(50, 173, 230);
}

}  // namespace

ModelStatusBadge::ModelStatusBadge(QWidget* parent) : QWidget(parent) {
  setFont(ui::textFont(ui::TextStyle::caption, QFont::Medium));
  // With a fixed policy the badge is always exactly its sizeHint, so its width follows the
  // caption.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QString ModelStatusBadge::caption(ModelState state) {
  switch (state) {
    case ModelState::notDownloaded:
      return QStringLiteral("Not Downloaded");
    case ModelState::downloaded:
      return QStringLiteral("Downloaded (will load on first use)");
    case ModelState::downloading:
      return QStringLiteral("Downloading...");
    case ModelState::loading:
      return QStringLiteral("Loading...");
    case ModelState::ready:
      return QStringLiteral("Ready");
    case ModelState::error:
      return QStringLiteral("Error");
  }
  // A value outside the listed cases gets an empty caption.
  return {};
}

QColor ModelStatusBadge::color(ModelState state) {
  switch (state) {
    case ModelState::notDownloaded:
      return ui::Colors::systemOrange();
    case ModelState::downloaded:
    case ModelState::loading:
      return cyan();
    case ModelState::downloading:
      return ui::Colors::systemBlue();
    case ModelState::ready:
      return ui::Colors::systemGreen();
    case ModelState::error:
      return ui::Colors::systemRed();
  }
  // A value outside the listed cases is drawn in gray.
  return ui::Colors::systemGray();
}

void ModelStatusBadge::setState(ModelState state) {
  // An unchanged state neither re-lays out nor repaints.
  if (state == state_) return;
  state_ = state;
  // The caption's width changes with the state, so the layout must ask for the new sizeHint.
  updateGeometry();
  update();
}

QSize ModelStatusBadge::sizeHint() const {
  QFontMetrics metrics(font());
  int textWidth = metrics.horizontalAdvance(caption(state_));
  // Example: a caption 50 wide in a font 14 high gives 8+8+6+50+8 = 80 by 8+max(8,14)+8 = 30.
  return {2 * horizontalPadding + badgeDotSide + dotTextSpacing + textWidth,
          2 * verticalPadding + std::max(badgeDotSide, metrics.height())};
}

void ModelStatusBadge::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor tint = color(state_);
  painter.setPen(Qt::NoPen);
  painter.setBrush(ui::Colors::withOpacity(tint, 0.2));
  painter.drawRoundedRect(QRectF(rect()), badgeCornerRadius, badgeCornerRadius);

  // The dot is centred vertically: at height 30 its top is at (30-8)/2 = 11.
  QRectF dot(horizontalPadding, (height() - badgeDotSide) / 2.0, badgeDotSide, badgeDotSide);
  painter.setBrush(tint);
  painter.drawEllipse(dot);

  painter.setPen(ui::Colors::primaryText());
  QRect text =
      rect().adjusted(horizontalPadding + badgeDotSide + dotTextSpacing, 0, -horizontalPadding, 0);
  painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, caption(state_));
}

}  // namespace murmel

/*
 * Draws a row of segments whose widths come from their content, with any extra width shared among
 * them. segmentRect is the single source of geometry: paintEvent draws from it and segmentAt
 * hit-tests against it. Mouse and arrow-key input only emit picked(index). selected_ changes only
 * through setSelectedIndex, which the owner calls. pressed_ tracks the segment under a held left
 * button, for the press highlight.
 */
#include "Sources/Windows/UI/SegmentedControl.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "Sources/Windows/UI/Colors.h"
#include "Sources/Windows/UI/Symbol.h"
#include "Sources/Windows/UI/TextStyle.h"

namespace murmel::ui {

namespace {
constexpr int controlHeight = 26;
constexpr int symbolSize = 14;
constexpr int symbolGap = 5;
constexpr int sidePadding = 10;
constexpr int inset = 2;  // between the frame and the selected segment's face
}  // namespace

SegmentedControl::SegmentedControl(QList<Segment> segments, QWidget* parent)
    : QWidget(parent), segments_(std::move(segments)) {
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setFont(textFont(TextStyle::callout));
}

void SegmentedControl::setSelectedIndex(int index) {
  // Any out-of-range index, such as 5 in a three-segment control, counts as no selection (-1).
  if (index < -1 || index >= count()) index = -1;
  if (index == selected_) return;
  selected_ = index;
  update();
}

namespace {

// Whole pixels that hold the title: an advance rounded down would have it elided.
int titleWidth(const QFont& font, const QString& title) {
  return static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(title)));
}

}  // namespace

int SegmentedControl::segmentWidthHint(int index) const {
  // For example, a title advancing 40.2 pixels gives 41 + 14 + 5 + 2 × 10 = 80 pixels.
  return titleWidth(font(), segments_.at(index).title) + symbolSize + symbolGap + 2 * sidePadding;
}

QSize SegmentedControl::sizeHint() const {
  int width = 2 * inset;
  for (int index = 0; index < count(); ++index) width += segmentWidthHint(index);
  return {width, controlHeight};
}

QSize SegmentedControl::minimumSizeHint() const {
  // The minimum equals the preferred size, so a layout never squeezes a segment below its content.
  return sizeHint();
}

QRect SegmentedControl::segmentRect(int index) const {
  if (index < 0 || index >= count()) return {};
  // Each segment is as wide as its content; room beyond that is shared out equally.
  int extra = std::max(0, width() - sizeHint().width());
  int left = inset;
  for (int before = 0; before < index; ++before) {
    left += segmentWidthHint(before) + extra * (before + 1) / count() - extra * before / count();
  }
  int segmentWidth =
      segmentWidthHint(index) + extra * (index + 1) / count() - extra * index / count();
  // The segment spans the full height minus the inset at the top and bottom.
  return {left, inset, segmentWidth, height() - 2 * inset};
}

int SegmentedControl::segmentAt(const QPoint& position) const {
  for (int index = 0; index < count(); ++index) {
    if (segmentRect(index).contains(position)) return index;
  }
  return -1;
}

void SegmentedControl::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  // A press outside every segment stores -1, so nothing is highlighted.
  pressed_ = segmentAt(event->position().toPoint());
  update();
}

void SegmentedControl::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  int released = segmentAt(event->position().toPoint());
  int pressed = pressed_;
  pressed_ = -1;
  update();
  // A release over a different segment, or outside all of them, emits nothing. Even a matching
  // release only reports the pick and does not change the selection.
  if (released >= 0 && released == pressed) emit picked(released);
}

void SegmentedControl::keyPressEvent(QKeyEvent* event) {
  int step = event->key() == Qt::Key_Left ? -1 : event->key() == Qt::Key_Right ? 1 : 0;
  if (step == 0 || count() == 0) return QWidget::keyPressEvent(event);
  // With no selection, either arrow picks the first segment. Otherwise the step is clamped, so
  // Right on the last segment emits nothing.
  int next = selected_ < 0 ? 0 : std::clamp(selected_ + step, 0, count() - 1);
  if (next != selected_) emit picked(next);
}

void SegmentedControl::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(QPen(Colors::separator(), 1));
  painter.setBrush(Colors::withOpacity(Colors::primaryText(), 0.07));
  painter.drawRoundedRect(frame, 6, 6);

  for (int index = 0; index < count(); ++index) {
    QRectF area = segmentRect(index);
    bool selected = index == selected_;
    if (selected) {
      painter.setPen(Qt::NoPen);
      // The shadow is a translucent copy of the face, drawn 0.7 pixels lower beneath it.
      painter.setBrush(QColor(0, 0, 0, 30));
      painter.drawRoundedRect(area.translated(0, 0.7), 5, 5);
      painter.setBrush(palette().color(QPalette::Base));
      painter.drawRoundedRect(area, 5, 5);
    } else if (index > 0 && index - 1 != selected_) {
      painter.fillRect(QRectF(area.left() - 0.5, area.top() + 5, 1, area.height() - 10),
                       Colors::separator());
    }
    if (index == pressed_) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(Colors::withOpacity(Colors::primaryText(), 0.08));
      painter.drawRoundedRect(area, 5, 5);
    }

    const Segment& segment = segments_.at(index);
    QColor ink = isEnabled() ? Colors::primaryText() : Colors::secondaryText();
    QFontMetrics metrics(font());
    int textWidth = std::min(titleWidth(font(), segment.title),
                             static_cast<int>(area.width()) - symbolSize - symbolGap - 8);
    double contentWidth = symbolSize + symbolGap + textWidth;
    // The symbol and title are centred together as one block inside the segment.
    double left = area.left() + (area.width() - contentWidth) / 2;
    Symbol(segment.symbol)
        .paint(painter, QRectF(left, area.center().y() - symbolSize / 2.0, symbolSize, symbolSize),
               ink);
    painter.setPen(ink);
    QRectF textArea(left + symbolSize + symbolGap, area.top(), textWidth, area.height());
    painter.drawText(textArea, Qt::AlignVCenter | Qt::AlignLeft,
                     metrics.elidedText(segment.title, Qt::ElideRight, textWidth));
  }

  // The focus ring is drawn last, so it sits over the segments.
  if (hasFocus()) {
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Colors::withOpacity(Colors::accent(), 0.6), 2));
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
  }
}

}  // namespace murmel::ui

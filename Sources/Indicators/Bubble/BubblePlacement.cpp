#include "Sources/Indicators/Bubble/BubblePlacement.h"

namespace murmel {

namespace {

// The screen that holds the point, else the main (first) one.
const ScreenArea* screenFor(QPointF point, const QList<ScreenArea>& screens) {
  for (const ScreenArea& screen : screens) {
    if (screen.contains(point)) return &screen;
  }
  return screens.isEmpty() ? nullptr : &screens.first();
}

// Each margin in turn, so that the left one wins over the right one and the top one over the
// bottom one. Falling below the screen moves the bubble above the caret or pointer instead.
QPointF keepInside(QPointF point, const QRectF& visible) {
  double x = point.x();
  double y = point.y();
  double minX = visible.left();
  double maxX = visible.left() + visible.width();
  double minY = visible.top();
  double maxY = visible.top() + visible.height();
  constexpr double size = BubblePlacement::bubbleSize;
  if (y < minY) y += 56;
  if (maxX < x + size) x = maxX - 36;
  if (x < minX) x = minX + 4;
  if (maxY < y + size) y = maxY - 36;
  return {x, y};
}

}  // namespace

QRectF BubblePlacement::noticeFrame(QSizeF size, const QList<ScreenArea>& screens) const {
  QRectF frame(bubbleOrigin, size);
  if (const ScreenArea* screen = screenFor(bubbleOrigin, screens)) {
    const QRectF& visible = screen->visibleFrame;
    constexpr double margin = 4;
    double right = visible.left() + visible.width() - margin;
    if (frame.right() > right) frame.moveLeft(right - size.width());
    if (frame.left() < visible.left() + margin) frame.moveLeft(visible.left() + margin);
  }
  return frame;
}

BubblePlacement BubblePlacement::place(std::optional<QPointF> caret, QPointF pointer,
                                       const QList<ScreenArea>& screens) {
  BubblePlacement placement;
  if (caret) {
    placement.anchor = Anchor::caret;
    placement.bubbleOrigin = {caret->x(), caret->y() - 36};
  } else {
    placement.anchor = Anchor::pointer;
    placement.bubbleOrigin = {pointer.x() + 14, pointer.y() - 38};
  }
  if (const ScreenArea* screen = screenFor(placement.bubbleOrigin, screens)) {
    placement.bubbleOrigin = keepInside(placement.bubbleOrigin, screen->visibleFrame);
  }
  return placement;
}

}  // namespace murmel

#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <optional>

#include "Sources/Indicators/ScreenArea.h"

namespace murmel {

// Where the recording bubble goes: 4 below the text caret and left-aligned with it, else 6 below
// and 14 right of the pointer, then pulled inside the visible part of its screen. Everything in
// y-up coordinates.
struct BubblePlacement {
  enum class Anchor { caret, pointer };

  static constexpr double bubbleSize = 32;
  static constexpr double windowSize = 160;
  static constexpr double bubbleInset = 64;  // from the window's corner to the bubble's

  Anchor anchor = Anchor::pointer;
  QPointF bubbleOrigin;  // the bubble's bottom-left corner

  QPointF windowOrigin() const { return bubbleOrigin - QPointF(bubbleInset, bubbleInset); }
  // A message of this size in the bubble's place: its left and bottom edges where the bubble's
  // are, moved left as far as it must to end inside the visible part of the bubble's screen.
  QRectF noticeFrame(QSizeF size, const QList<ScreenArea>& screens) const;

  static BubblePlacement place(std::optional<QPointF> caret, QPointF pointer,
                               const QList<ScreenArea>& screens);
};

}  // namespace murmel

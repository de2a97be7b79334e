#pragma once

#include <QFont>
#include <optional>

namespace murmel::ui {

// The text styles the views name, from the largest to the smallest.
enum class TextStyle {
  largeTitle,
  title,
  title2,
  title3,
  headline,
  body,
  callout,
  subheadline,
  footnote,
  caption,
  caption2,
};

// The style's size in pixels, chosen for the desktop's interface font.
int pixelSize(TextStyle style);

// The interface font (or its monospaced partner) at the style's size. The headline is semibold
// unless another weight is asked for.
QFont textFont(TextStyle style, std::optional<QFont::Weight> weight = std::nullopt,
               bool monospaced = false);

}  // namespace murmel::ui

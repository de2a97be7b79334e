/*
 * Maps each text style to a pixel size and builds fonts from it. The font is the application font,
 * or the system's fixed font, at that size, with the requested weight; without one, headline is
 * DemiBold and every other style is Normal.
 */
#include "Sources/Windows/UI/TextStyle.h"

#include <QFontDatabase>
#include <QGuiApplication>

namespace murmel::ui {

int pixelSize(TextStyle style) {
  switch (style) {
    case TextStyle::largeTitle:
      return 26;
    case TextStyle::title:
      return 22;
    case TextStyle::title2:
      return 18;
    case TextStyle::title3:
      return 15;
    case TextStyle::headline:
    case TextStyle::body:
      return 13;
    case TextStyle::callout:
    case TextStyle::subheadline:
      return 12;
    case TextStyle::footnote:
    case TextStyle::caption:
      return 11;
    case TextStyle::caption2:
      return 10;
  }
  // Reached only for a value outside the listed enumerators; it falls back to the body size.
  return 13;
}

QFont textFont(TextStyle style, std::optional<QFont::Weight> weight, bool monospaced) {
  QFont result =
      monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QGuiApplication::font();
  result.setPixelSize(pixelSize(style));
  QFont::Weight standard = style == TextStyle::headline ? QFont::DemiBold : QFont::Normal;
  result.setWeight(weight.value_or(standard));
  return result;
}

}  // namespace murmel::ui

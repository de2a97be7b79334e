/*
 * Derives the kit's colours from the application palette's active group, so they follow a light or
 * dark palette. The accent comes from Highlight, and the texts and fills are fractions of the
 * window text's opacity. The rest is colour arithmetic: over flattens a translucent colour onto a
 * background, contrastRatio compares that flattened text with the background, and readableOn steps
 * an accent's lightness until a ratio is reached.
 */
#include "Sources/Windows/UI/Colors.h"

#include <QGuiApplication>
#include <QPalette>
#include <algorithm>
#include <cmath>

namespace murmel::ui {

namespace {

QColor paletteColor(QPalette::ColorRole role) {
  return QGuiApplication::palette().color(QPalette::Active, role);
}

}  // namespace

QColor Colors::accent() {
  return paletteColor(QPalette::Highlight);
}

QColor Colors::primaryText() {
  return paletteColor(QPalette::WindowText);
}

QColor Colors::secondaryText() {
  return withOpacity(primaryText(), 0.55);
}

QColor Colors::separator() {
  return withOpacity(primaryText(), 0.14);
}

QColor Colors::groupFill() {
  return withOpacity(primaryText(), 0.04);
}

QColor Colors::withOpacity(QColor color, double opacity) {
  // Multiplies the existing alpha: a colour already at 50% asked for 0.55 ends at 27.5%.
  color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
  return color;
}

// The result is opaque and the background's alpha is ignored; white at 0.5 over black gives 0.5 in
// each channel.
QColor Colors::over(const QColor& color, const QColor& background) {
  double alpha = color.alphaF();
  auto mix = [alpha](double top, double bottom) { return top * alpha + bottom * (1 - alpha); };
  return QColor::fromRgbF(static_cast<float>(mix(color.redF(), background.redF())),
                          static_cast<float>(mix(color.greenF(), background.greenF())),
                          static_cast<float>(mix(color.blueF(), background.blueF())));
}

double Colors::contrastRatio(const QColor& text, const QColor& background) {
  // Relative luminance of sRGB components.
  auto luminance = [](const QColor& color) {
    // Converts each gamma-encoded channel to linear light before the channels are weighted.
    auto linear = [](double channel) {
      return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) +
           0.0722 * linear(color.blueF());
  };
  double front = luminance(over(text, background));
  double back = luminance(background);
  // The ratio runs from 1 for equal luminance to 21 for black on white: (1 + 0.05) / (0 + 0.05).
  return (std::max(front, back) + 0.05) / (std::min(front, back) + 0.05);
}

QColor Colors::readableOn(const QColor& accent, const QColor& background, double contrast) {
  QColor color = over(accent, background);
  // Light backgrounds make the colour darker and dark ones make it lighter.
  bool darken = background.lightnessF() >= 0.5;
  // Small steps of lightness keep the hue and stop at the first colour that reads.
  for (int step = 0; step < 100 && contrastRatio(color, background) < contrast; ++step) {
    float hue, saturation, lightness;
    color.getHslF(&hue, &saturation, &lightness);
    lightness = std::clamp(lightness + (darken ? -0.01f : 0.01f), 0.0f, 1.0f);
    color = QColor::fromHslF(hue, saturation, lightness);
  }
  return color;
}

QString Colors::styleSheetColor(const QColor& color) {
  // Alpha is written as the 0–255 integer, the range Qt style sheets take for rgba().
  return QStringLiteral("rgba(%1, %2, %3, %4)")
      .arg(color.red())
      .arg(color.green())
      .arg(color.blue())
      .arg(color.alpha());
}

}  // namespace murmel::ui

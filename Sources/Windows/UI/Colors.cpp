#include "Sources/Windows/UI/Colors.h"

#include <QGuiApplication>
#include <QPalette>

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
  color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
  return color;
}

QString Colors::styleSheetColor(const QColor& color) {
  return QStringLiteral("rgba(%1, %2, %3, %4)")
      .arg(color.red())
      .arg(color.green())
      .arg(color.blue())
      .arg(color.alpha());
}

}  // namespace murmel::ui

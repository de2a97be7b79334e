/*
 * Shows a Symbol in a fixed square of pixelSize_ pixels, centred in the widget, in color_. The
 * style constructor derives the size from the text style: body's 13 pixels × 1.15 = 14.95, rounded
 * to 15.
 */
#include "Sources/Windows/UI/SymbolView.h"

#include <QPainter>
#include <cmath>

#include "Sources/Windows/UI/Colors.h"

namespace murmel::ui {

SymbolView::SymbolView(const QString& name, TextStyle style, QWidget* parent)
    // A symbol reads as tall as the capitals and a little more of its text.
    : SymbolView(name, static_cast<int>(std::lround(pixelSize(style) * 1.15)), parent) {}

SymbolView::SymbolView(const QString& name, int pixelSize, QWidget* parent)
    : QWidget(parent), symbol_(name), pixelSize_(pixelSize), color_(Colors::secondaryText()) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Clicks pass through to the widget underneath, such as a clickable row that contains the
  // symbol.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SymbolView::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  update();
}

void SymbolView::setSymbol(const QString& name) {
  if (name == symbol_.name()) return;
  // Replacing the Symbol reloads its SVG; the same name is skipped above, which avoids the reload.
  symbol_ = Symbol(name);
  update();
}

QSize SymbolView::sizeHint() const {
  return {pixelSize_, pixelSize_};
}

void SymbolView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QRectF area(0, 0, pixelSize_, pixelSize_);
  area.moveCenter(QRectF(rect()).center());
  symbol_.paint(painter, area, color_);
}

}  // namespace murmel::ui

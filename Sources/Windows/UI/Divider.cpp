/*
 * Draws a one-pixel separator with padding_ empty pixels above and below it; with padding 4 the
 * widget is fixed at 9 pixels tall and the line sits at y = 4.
 */
#include "Sources/Windows/UI/Divider.h"

#include <QPainter>

#include "Sources/Windows/UI/Colors.h"

namespace murmel::ui {

Divider::Divider(int padding, QWidget* parent) : QWidget(parent), padding_(padding) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(1 + 2 * padding_);
}

QSize Divider::sizeHint() const {
  return {1, 1 + 2 * padding_};
}

void Divider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(QRect(0, padding_, width(), 1), Colors::separator());
}

}  // namespace murmel::ui

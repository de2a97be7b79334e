/*
 * Paints a ring of eight spokes whose opacity falls with their distance behind the current step. A
 * looping animation counts from 0 to 8 over 800 ms, and the step advances with it. It runs only
 * while the widget is shown and animations are enabled.
 */
#include "Sources/Windows/Home/HomeSpinner.h"

#include <QPainter>
#include <QVariantAnimation>

#include "Sources/Windows/UI/Animations.h"
#include "Sources/Windows/UI/Colors.h"

namespace murmel {

namespace {
constexpr int spokes = 8;
}

HomeSpinner::HomeSpinner(int diameter, QWidget* parent)
    : QWidget(parent), diameter_(diameter), color_(ui::Colors::secondaryText()) {
  setFixedSize(diameter, diameter);
  // Clicks pass through to the widget beneath, such as the record button.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  turning_ = new QVariantAnimation(this);
  turning_->setStartValue(0);
  turning_->setEndValue(spokes);
  turning_->setDuration(800);
  turning_->setLoopCount(-1);
  connect(turning_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    // The end value 8 wraps to 0, and a repaint happens only when the whole step changes, ten
    // times a second.
    int step = value.toInt() % spokes;
    if (step == step_) return;
    step_ = step;
    update();
  });
}

void HomeSpinner::setColor(const QColor& color) {
  color_ = color;
  update();
}

void HomeSpinner::showEvent(QShowEvent*) {
  if (ui::Animations::enabled()) turning_->start();
}

void HomeSpinner::hideEvent(QHideEvent*) {
  turning_->stop();
}

void HomeSpinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(width() / 2.0, height() / 2.0);
  double radius = diameter_ / 2.0;
  double thickness = std::max(1.5, diameter_ / 9.0);
  for (int spoke = 0; spoke < spokes; ++spoke) {
    // The newest spoke is the darkest; the others fade behind it.
    int age = (step_ - spoke + spokes) % spokes;
    // Age 0 is fully opaque, and age 7 gives 1 − 0.8·7/8 = 0.3.
    QColor shade = ui::Colors::withOpacity(color_, 1.0 - 0.8 * age / spokes);
    painter.setPen(QPen(shade, thickness, Qt::SolidLine, Qt::RoundCap));
    painter.save();
    painter.rotate(360.0 * spoke / spokes);
    // With diameter 18, the radius is 9 and the thickness 2, so each spoke runs from 4.05 to 8 out
    // and its round cap ends at the edge.
    painter.drawLine(QPointF(0, -radius * 0.45), QPointF(0, -radius + thickness / 2));
    painter.restore();
  }
}

}  // namespace murmel

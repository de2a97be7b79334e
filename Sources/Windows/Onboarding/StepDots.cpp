/*
 * Draws a row of dots and, when the current index changes, runs a value from 0 to 1 over 200 ms
 * that grows and gilds the new dot while the old one shrinks back to grey. setCurrent records the
 * old index and restarts the animation, and paintEvent turns progress_ into a weight for each dot.
 */
#include "Sources/Windows/Onboarding/StepDots.h"

#include <QPainter>
#include <QVariantAnimation>
#include <cmath>

#include "Sources/Windows/UI/Animations.h"
#include "Sources/Windows/UI/Colors.h"

namespace murmel {

namespace {

constexpr double dotSide = 8;
constexpr double spacing = 8;
constexpr double currentScale = 1.2;

// Blends each channel, alpha included, in a straight line: weight 0 gives from, 1 gives to, and
// 0.5 the midpoint.
QColor mix(const QColor& from, const QColor& to, double weight) {
  auto blend = [weight](float a, float b) { return a + (b - a) * static_cast<float>(weight); };
  return QColor::fromRgbF(blend(from.redF(), to.redF()), blend(from.greenF(), to.greenF()),
                          blend(from.blueF(), to.blueF()), blend(from.alphaF(), to.alphaF()));
}

}  // namespace

StepDots::StepDots(int count, QWidget* parent) : QWidget(parent), count_(count) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  animation_ = new QVariantAnimation(this);
  animation_->setStartValue(0.0);
  animation_->setEndValue(1.0);
  animation_->setDuration(200);
  animation_->setEasingCurve(QEasingCurve::InOutQuad);
  connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    progress_ = value.toDouble();
    update();
  });
}

void StepDots::setCurrent(int index) {
  if (index == current_) return;
  previous_ = current_;
  current_ = index;
  animation_->stop();
  // With animations off, the move is drawn finished at once; with them on, the animation's values
  // take over.
  progress_ = 1;
  if (ui::Animations::enabled()) animation_->start();
  update();
}

QSize StepDots::sizeHint() const {
  // Room for the enlarged dot at either end.
  double width = count_ * dotSide + (count_ - 1) * spacing + dotSide * (currentScale - 1);
  return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(dotSide * currentScale))};
}

void StepDots::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  QColor gray = ui::Colors::withOpacity(ui::Colors::systemGray(), 0.3);
  double left = (width() - (count_ * dotSide + (count_ - 1) * spacing)) / 2;
  for (int index = 0; index < count_; ++index) {
    // The old dot loses what the new one gains: at progress 0.5 both have weight 0.5 and side
    // 8*1.1 = 8.8. Before any change, previous_ equals current_ and the first test wins.
    double weight = index == current_ ? progress_ : index == previous_ ? 1 - progress_ : 0;
    double side = dotSide * (1 + (currentScale - 1) * weight);
    QPointF centre(left + index * (dotSide + spacing) + dotSide / 2, height() / 2.0);
    painter.setBrush(mix(gray, ui::Colors::gold(), weight));
    painter.drawEllipse(centre, side / 2, side / 2);
  }
}

}  // namespace murmel

/*
 * A checkable button whose click never changes its own state: nextCheckState is left empty, and
 * the clicked signal becomes flipped(!isChecked()). The owner answers with setOn, which sets the
 * checked state and calls moveKnob. moveKnob either jumps knobPosition_ to its end or animates it,
 * and the animation's valueChanged writes each step and repaints. paintEvent blends the track
 * colour and places the knob from knobPosition_.
 */
#include "Sources/Windows/UI/ToggleSwitch.h"

#include <QPainter>
#include <QVariantAnimation>

#include "Sources/Windows/UI/Animations.h"
#include "Sources/Windows/UI/Colors.h"

namespace murmel::ui {

namespace {
constexpr int trackWidth = 36;
constexpr int trackHeight = 20;
constexpr int margin = 2;  // room for the focus ring
}  // namespace

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent) {
  setCheckable(true);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  animation_ = new QVariantAnimation(this);
  animation_->setDuration(Animations::durationMs);
  animation_->setEasingCurve(QEasingCurve::OutCubic);
  connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    knobPosition_ = value.toDouble();
    update();
  });
  // Because nextCheckState does not flip the state, isChecked still holds the old value when
  // clicked fires, so !isChecked() is the wanted position.
  connect(this, &QAbstractButton::clicked, this, [this] { emit flipped(!isChecked()); });
}

void ToggleSwitch::setOn(bool on) {
  if (on == isChecked()) return;
  // setChecked emits toggled but not clicked, so setting the value never sends flipped back to the
  // owner.
  setChecked(on);
  moveKnob(on);
}

void ToggleSwitch::nextCheckState() {
  // The owner sets the new value, or keeps the old one.
}

void ToggleSwitch::moveKnob(bool on) {
  // Stopping first lets a new target interrupt a slide. The next slide starts from the current
  // position, for example 0.4.
  animation_->stop();
  double target = on ? 1.0 : 0.0;
  // With animations off, or while hidden, the knob jumps straight to the target.
  if (!Animations::enabled() || !isVisible()) {
    knobPosition_ = target;
    update();
    return;
  }
  animation_->setStartValue(knobPosition_);
  animation_->setEndValue(target);
  animation_->start();
}

QSize ToggleSwitch::sizeHint() const {
  return {trackWidth + 2 * margin, trackHeight + 2 * margin};
}

bool ToggleSwitch::hitButton(const QPoint& position) const {
  // The whole widget, including the focus-ring margin, counts as the button.
  return rect().contains(position);
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QRectF track(0, 0, trackWidth, trackHeight);
  track.moveCenter(QRectF(rect()).center());
  double radius = track.height() / 2;

  QColor off = Colors::withOpacity(Colors::systemGray(), 0.35);
  QColor on = Colors::accent();
  // Linear blend by knob position: at 0.5, each component lies halfway between the translucent
  // gray and the accent.
  QColor fill = QColor::fromRgbF(
      static_cast<float>(off.redF() + (on.redF() - off.redF()) * knobPosition_),
      static_cast<float>(off.greenF() + (on.greenF() - off.greenF()) * knobPosition_),
      static_cast<float>(off.blueF() + (on.blueF() - off.blueF()) * knobPosition_),
      static_cast<float>(off.alphaF() + (on.alphaF() - off.alphaF()) * knobPosition_));
  if (!isEnabled()) fill = Colors::withOpacity(fill, 0.5);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(track, radius, radius);

  double knobDiameter = track.height() - 4;
  // The knob is 20 - 4 = 16 pixels wide and travels 36 - 16 - 4 = 16 pixels, with a 2-pixel inset
  // at each end.
  double travel = track.width() - knobDiameter - 4;
  QRectF knob(track.left() + 2 + travel * knobPosition_, track.top() + 2, knobDiameter,
              knobDiameter);
  painter.setBrush(QColor(0, 0, 0, 40));
  painter.drawEllipse(knob.translated(0, 0.5));
  painter.setBrush(Qt::white);
  painter.drawEllipse(knob);

  if (hasFocus()) {
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Colors::withOpacity(Colors::accent(), 0.6), 2));
    painter.drawRoundedRect(track.adjusted(-1, -1, 1, 1), radius + 1, radius + 1);
  }
}

}  // namespace murmel::ui

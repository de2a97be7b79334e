/*
 * Paints one screen's vignette from a VignetteState: a radial gradient tinted by the progress, and
 * a pill with a microphone, "Transcribing" and an optional lock group. State signals reach
 * onStateChanged, which repaints. When the lock group should appear or leave, it also starts a 60
 * Hz eased animation of lockGroupPresence_, and each step emits pillSizeChanged because the pill's
 * width depends on that presence. In pill-only mode the gradient and the glow are skipped, and the
 * pill is drawn opaque at the origin.
 */
#include "Sources/Indicators/Vignette/VignetteOverlayView.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>

#include "Sources/Indicators/Vignette/VignetteState.h"

namespace murmel {

namespace {

constexpr double pillPaddingX = 16;
constexpr double pillPaddingY = 10;
constexpr double pillSpacing = 10;
constexpr double pillCornerRadius = 10;
constexpr double groupSpacing = 6;
constexpr QSizeF micSize{13, 19};
constexpr QSizeF lockSize{10, 13};
constexpr double ringDiameter = 14;
constexpr double shadowRadius = 8;
const QString transcribingText = QStringLiteral("Transcribing");

QColor withAlpha(QColor color, double alpha) {
  color.setAlphaF(static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
  return color;
}

QFont textFont(const QFont& base) {
  QFont font = base;
  font.setPixelSize(16);
  font.setBold(true);
  return font;
}

// A filled microphone: the capsule, its holder and the stand.
void paintMicrophone(QPainter& painter, const QRectF& box, const QColor& color) {
  double w = box.width(), h = box.height();
  // The capsule is centred, 46% of the box's width and 62% of its height. The holder's arc starts
  // at 180° and spans 180° counter-clockwise (in Qt's sixteenths of a degree), so it is the lower
  // half that cups the capsule.
  QRectF capsule(box.left() + w * 0.27, box.top(), w * 0.46, h * 0.62);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  painter.drawRoundedRect(capsule, capsule.width() / 2, capsule.width() / 2);
  QPen pen(color, 1.8, Qt::SolidLine, Qt::RoundCap);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  QRectF holder(box.left() + w * 0.08, box.top() + h * 0.18, w * 0.84, h * 0.6);
  painter.drawArc(holder, 180 * 16, 180 * 16);
  double centre = box.center().x();
  painter.drawLine(QPointF(centre, box.top() + h * 0.79), QPointF(centre, box.bottom() - 1));
  painter.drawLine(QPointF(centre - w * 0.22, box.bottom() - 1),
                   QPointF(centre + w * 0.22, box.bottom() - 1));
}

// A filled padlock, closed or with its shackle lifted open.
void paintLock(QPainter& painter, const QRectF& box, const QColor& color, bool closed) {
  double w = box.width(), h = box.height();
  QRectF body(box.left(), box.top() + h * 0.45, w, h * 0.55);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  painter.drawRoundedRect(body, 1.5, 1.5);
  // When open, the shackle is lifted by 18% of the box height, and its left leg stops short of the
  // body to leave the gap.
  double lift = closed ? 0 : h * 0.18;
  double left = box.left() + w * 0.22, right = box.right() - w * 0.22;
  double radius = (right - left) / 2;
  QPainterPath shackle;
  shackle.moveTo(right, body.top());
  shackle.lineTo(right, box.top() + radius - lift);
  // The arc from 0° through 180° traces the shackle's top half-circle, from the right leg to the
  // left one.
  shackle.arcTo(QRectF(left, box.top() - lift, right - left, 2 * radius), 0, 180);
  shackle.lineTo(left, closed ? body.top() : box.top() + radius + h * 0.08 - lift);
  painter.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::FlatCap));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(shackle);
}

// A faint full circle, and the arc of the progress from the top, clockwise.
void paintRing(QPainter& painter, const QRectF& box, const QColor& color, double progress) {
  QRectF circle = box.adjusted(1, 1, -1, -1);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(withAlpha(color, 0.2), 2, Qt::SolidLine, Qt::FlatCap));
  painter.drawEllipse(circle);
  painter.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap));
  // The arc starts at 12 o'clock (90°), and a negative span runs clockwise. Progress 0.25 gives
  // −1440, a quarter circle that ends at 3 o'clock.
  painter.drawArc(circle, 90 * 16,
                  -static_cast<int>(std::lround(std::clamp(progress, 0.0, 1.0) * 360 * 16)));
}

double easeOut(double t) {
  // This is a quadratic ease-out: t = 0.5 gives 0.75, so the entrance moves fast at first and
  // slows into place.
  return 1 - (1 - t) * (1 - t);
}

}  // namespace

QColor vignetteColor() {
  static const QColor color = QColor::fromRgbF(1.0f, 0.6f, 0.2f, 1.0f);
  return color;
}

VignetteOverlayView::VignetteOverlayView(VignetteState& state, platform::MainLoop& loop,
                                         QWidget* parent)
    : QWidget(parent), state_(state), loop_(loop) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_TranslucentBackground);
  // The presence starts at its end value, so a view made while already locked shows the lock group
  // without animating.
  lockGroupShown_ = showsLockGroup();
  lockGroupPresence_ = animationTarget_ = lockGroupShown_ ? 1 : 0;
  connect(&state_, &VignetteState::progressChanged, this, [this] { onStateChanged(false); });
  connect(&state_, &VignetteState::lockProgressChanged, this, [this] { onStateChanged(false); });
  connect(&state_, &VignetteState::isLockedChanged, this, [this] { onStateChanged(true); });
}

VignetteOverlayView::~VignetteOverlayView() {
  animationTimer_.cancel();
}

bool VignetteOverlayView::showCircular() const {
  return state_.lockProgress() > 0.01f && !state_.isLocked();
}

bool VignetteOverlayView::showsLockGroup() const {
  return state_.isLocked() || showCircular();
}

void VignetteOverlayView::setPillOnly(bool pillOnly) {
  pillOnly_ = pillOnly;
  update();
}

void VignetteOverlayView::onStateChanged(bool lockChanged) {
  bool shown = showsLockGroup();
  // Only a change in whether the group shows restarts the animation; other changes in ring
  // progress just repaint.
  if (shown != lockGroupShown_) {
    lockGroupShown_ = shown;
    // A change of the lock flag itself gets 0.2 s; ring progress crossing 0.01 gets 0.15 s.
    animateLockGroup(shown ? 1 : 0, lockChanged ? 0.2 : 0.15);
  }
  update();
}

void VignetteOverlayView::animateLockGroup(double target, double duration) {
  // Starting from the current presence, rather than from 0 or 1, lets a change reversed
  // mid-animation carry on smoothly from where it is.
  animationFrom_ = lockGroupPresence_;
  animationTarget_ = target;
  animationStart_ = loop_.now();
  animationDuration_ = duration;
  animationTimer_.cancel();
  animationTimer_ = loop_.every(1.0 / 60, [this] { animationStep(); });
}

void VignetteOverlayView::animationStep() {
  double t = std::min((loop_.now() - animationStart_) / animationDuration_, 1.0);
  lockGroupPresence_ = animationFrom_ + (animationTarget_ - animationFrom_) * easeOut(t);
  if (t >= 1) {
    animationTimer_.cancel();
    animationTimer_ = {};
  }
  emit pillSizeChanged();
  update();
}

double VignetteOverlayView::lockGroupWidth() const {
  // For example, with the ring the width is 14 + 6 + 10 = 30 px; once locked it is just the lock's
  // 10 px.
  return (showCircular() ? ringDiameter + groupSpacing : 0) + lockSize.width();
}

QSize VignetteOverlayView::pillSize() const {
  QFontMetricsF metrics(textFont(font()));
  // The lock group and its spacing are scaled by the presence, so at a presence of 0.5 only half
  // their width is added.
  double contentWidth = micSize.width() + pillSpacing +
                        metrics.horizontalAdvance(transcribingText) +
                        lockGroupPresence_ * (pillSpacing + lockGroupWidth());
  double contentHeight = std::max({micSize.height(), metrics.height(), ringDiameter});
  return QSize(static_cast<int>(std::ceil(contentWidth + 2 * pillPaddingX)),
               static_cast<int>(std::ceil(contentHeight + 2 * pillPaddingY)));
}

QRectF VignetteOverlayView::pillRect() const {
  QSize size = pillSize();
  if (pillOnly_) return QRectF(QPointF(0, 0), size);
  // Outside pill-only mode the pill sits pillMargin from the left and bottom edges; Qt's y grows
  // downward, so the bottom is height() minus the margin.
  return QRectF(pillMargin, height() - pillMargin - size.height(), size.width(), size.height());
}

void VignetteOverlayView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (!pillOnly_) paintGradient(painter);
  paintPill(painter, pillRect());
}

void VignetteOverlayView::paintGradient(QPainter& painter) const {
  double progress = std::clamp(static_cast<double>(state_.progress()), 0.0, 1.0);
  if (progress <= 0) return;
  QPointF centre = QRectF(rect()).center();
  // The clear inner circle has a radius of 300 at no strength and 180 at full strength (0.6 ×
  // 300). From that circle out to radius 900, the tint rises to an alpha of 0.4 × progress.
  QRadialGradient gradient(centre, 900, centre, (1 - 0.4 * progress) * 300);
  gradient.setColorAt(0, withAlpha(vignetteColor(), 0));
  gradient.setColorAt(1, withAlpha(vignetteColor(), 0.4 * progress));
  painter.fillRect(rect(), gradient);
}

void VignetteOverlayView::paintPill(QPainter& painter, const QRectF& pill) const {
  QColor color = vignetteColor();
  if (!pillOnly_) {
    // A soft glow stands in for the shadow: rings of falling opacity around the pill.
    double opacity = state_.isLocked() ? 0.5 : 0.3;
    painter.setBrush(Qt::NoBrush);
    for (int i = 1; i <= shadowRadius; ++i) {
      // Ring i lies i pixels outside the pill, with its corner radius grown to match. For example,
      // ring 1 falls to 1 − 1/9 ≈ 0.89, giving an alpha of 0.3 × 0.79 × 0.35 ≈ 0.083 when
      // unlocked; ring 8 falls to 1/9, which squared is nearly clear.
      double fall = 1 - static_cast<double>(i) / (shadowRadius + 1);
      painter.setPen(QPen(withAlpha(color, opacity * fall * fall * 0.35), 1));
      painter.drawRoundedRect(pill.adjusted(-i + 0.5, -i + 0.5, i - 0.5, i - 0.5),
                              pillCornerRadius + i, pillCornerRadius + i);
    }
  }
  painter.setPen(Qt::NoPen);
  // The pill is fully opaque in pill-only mode, where transparent pixels would show black; over
  // the gradient it is translucent.
  painter.setBrush(QColor(28, 28, 30, pillOnly_ ? 255 : 170));
  painter.drawRoundedRect(pill, pillCornerRadius, pillCornerRadius);

  double centreY = pill.center().y();
  double x = pill.left() + pillPaddingX;
  paintMicrophone(
      painter, QRectF(x, centreY - micSize.height() / 2, micSize.width(), micSize.height()), color);
  x += micSize.width() + pillSpacing;
  QFont font = textFont(this->font());
  QFontMetricsF metrics(font);
  painter.setFont(font);
  painter.setPen(color);
  // The baseline is placed so that the midpoint between ascent and descent lies on the pill's
  // centre line.
  painter.drawText(QPointF(x, centreY + (metrics.ascent() - metrics.descent()) / 2),
                   transcribingText);
  x += metrics.horizontalAdvance(transcribingText) + pillSpacing;
  // Below a presence of 0.001 the group is not drawn at all, so nothing is painted at a near-zero
  // scale.
  if (lockGroupPresence_ > 0.001) paintLockGroup(painter, QPointF(x, centreY));
}

// The lock group grows from its centre and fades in as it enters.
void VignetteOverlayView::paintLockGroup(QPainter& painter, QPointF origin) const {
  double width = lockGroupWidth();
  painter.save();
  painter.setOpacity(lockGroupPresence_);
  // Translating to the centre of the full-size group before scaling makes the group grow from that
  // centre; the floor on the scale keeps it from ever being exactly zero.
  painter.translate(origin.x() + width / 2, origin.y());
  painter.scale(std::max(lockGroupPresence_, 0.00001), std::max(lockGroupPresence_, 0.00001));
  double x = -width / 2;
  QColor color = vignetteColor();
  if (showCircular()) {
    paintRing(painter, QRectF(x, -ringDiameter / 2, ringDiameter, ringDiameter), color,
              state_.lockProgress());
    x += ringDiameter + groupSpacing;
  }
  // While unlocked, the padlock is drawn open in translucent white; once locked, it is drawn
  // closed in the vignette colour.
  QColor lockColor = state_.isLocked() ? color : withAlpha(Qt::white, 0.7);
  paintLock(painter, QRectF(x, -lockSize.height() / 2, lockSize.width(), lockSize.height()),
            lockColor, state_.isLocked());
  painter.restore();
}

}  // namespace murmel

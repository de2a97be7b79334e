#pragma once

#include <QColor>
#include <QWidget>

#include "Platform/MainLoop/MainLoop.h"

namespace murmel {

class VignetteState;

// The vignette's warm colour.
QColor vignetteColor();

// What a vignette panel shows: a radial gradient, clear in the middle and tinted toward the edges
// as the strength grows, and in the lower left corner a pill with a microphone, "Transcribing"
// and, while the hold nears the lock and once locked, a lock (with a ring that fills toward the
// lock). Draws from its state alone and lets the pointer through.
class VignetteOverlayView final : public QWidget {
  Q_OBJECT

 public:
  VignetteOverlayView(VignetteState& state, platform::MainLoop& loop, QWidget* parent = nullptr);
  ~VignetteOverlayView() override;

  // The ring shows while the lock approaches, not once it is locked.
  bool showCircular() const;
  bool showsLockGroup() const;

  // Only the pill, painted opaque, for a desktop that cannot show translucent windows.
  void setPillOnly(bool pillOnly);
  bool isPillOnly() const { return pillOnly_; }
  // The pill's size as drawn now (it widens while the lock group enters).
  QSize pillSize() const;

  static constexpr int pillMargin = 24;

 signals:
  void pillSizeChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void onStateChanged(bool lockChanged);
  void animateLockGroup(double target, double duration);
  void animationStep();
  QRectF pillRect() const;
  double lockGroupWidth() const;
  void paintGradient(QPainter& painter) const;
  void paintPill(QPainter& painter, const QRectF& pill) const;
  void paintLockGroup(QPainter& painter, QPointF origin) const;

  VignetteState& state_;
  platform::MainLoop& loop_;
  bool pillOnly_ = false;
  bool lockGroupShown_ = false;
  // The lock group's entrance, 0 (gone) to 1 (in place), eased toward its target.
  double lockGroupPresence_ = 0;
  double animationFrom_ = 0;
  double animationTarget_ = 0;
  double animationStart_ = 0;
  double animationDuration_ = 0;
  platform::TimerHandle animationTimer_;
};

}  // namespace murmel

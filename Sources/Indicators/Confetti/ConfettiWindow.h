#pragma once

#include <QImage>
#include <QList>
#include <QRegion>
#include <QTransform>
#include <vector>

#include "Platform/MainLoop/TimerHandle.h"
#include "Sources/Indicators/Confetti/ConfettiEmitter.h"
#include "Sources/Indicators/OverlayWindow.h"

namespace platform {
class MainLoop;
}

namespace murmel {

// One screen's confetti: a window over the whole screen in which the screen's two emitters throw
// their pieces from above the top edge, drawn sixty times a second on the main loop's clock.
// Births stop after 1.2 s; the pieces born by then fall on until their lifetime ends.
class ConfettiWindow final : public OverlayWindow {
  Q_OBJECT

 public:
  static constexpr double birthSeconds = 1.2;

  // `screenIndex` picks the emitters' seeds; the geometry is the screen's, in Qt's coordinates.
  ConfettiWindow(platform::SystemEvents& systemEvents, platform::MainLoop& loop,
                 const QRect& screenGeometry, int screenIndex);
  ~ConfettiWindow() override;

  // Seconds since the burst began.
  double elapsed() const;
  const std::vector<ConfettiEmitter>& emitters() const { return emitters_; }
  // Pieces on screen now.
  int liveParticleCount() const;

  // Draws the pieces as they are at the time into the painter (the window's own coordinates).
  void paintParticles(QPainter& painter, double time) const;
  // The same pieces as plain shapes in their colours, for a window without translucency.
  void paintShapes(QPainter& painter, double time) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void tick();
  void stopBirths();
  // Where the live pieces are drawn at the time: their bounding boxes, or (for a mask) their
  // shapes.
  QRegion piecesRegion(double time, bool exact) const;
  QImage pieceImage(const ConfettiCell& cell) const;
  // From a piece's own coordinates (its picture centred on the origin) to the window's.
  QTransform pieceTransform(const ConfettiParticleState& state) const;

  platform::MainLoop& loop_;
  double startTime_ = 0;
  std::vector<ConfettiEmitter> emitters_;
  std::vector<std::vector<QImage>> images_;  // per emitter and cell
  bool masked_ = false;
  QRegion drawn_;         // where the last frame put pieces
  double frameTime_ = 0;  // the moment the last tick drew, which its mask was made for
  platform::TimerHandle tickTimer_;
  platform::TimerHandle stopTimer_;
};

}  // namespace murmel

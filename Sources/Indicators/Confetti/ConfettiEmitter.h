#pragma once

#include <QColor>
#include <QList>
#include <QPointF>
#include <QSizeF>
#include <random>
#include <vector>

namespace murmel {

// One kind of confetti piece an emitter throws: its look, how many a second, and how it flies.
// Ranges widen a value to value ± range.
struct ConfettiCell {
  QSizeF imageSize;  // points
  double cornerRadius = 0;
  double birthRate = 0;  // per second
  double lifetime = 0;   // seconds
  double lifetimeRange = 0;
  double velocity = 0;  // points per second
  double velocityRange = 0;
  double yAcceleration = 0;      // points per second², y up
  double emissionLongitude = 0;  // radians, y up: −π/2 is straight down
  double emissionRange = 0;      // the whole angle of the cone of directions
  double spin = 0;               // radians per second
  double spinRange = 0;
  double scale = 1;
  double scaleRange = 0;
  double scaleSpeed = 0;  // per second
  double alphaSpeed = 0;  // per second
  QColor color;
};

// Where an emitter throws from: a line of the given width centred on its position, in the
// coordinates of its screen with the origin at the bottom-left corner and y up.
struct ConfettiEmitterSettings {
  QPointF position;
  QSizeF size;
  double baseVelocity = 0;
  double baseEmissionRange = 0;
  unsigned seed = 0;
};

// The burst's eight colours, in order.
QList<QColor> confettiPalette();
// The two emitters of the screen at the index (from 0) in the platform's order.
QList<ConfettiEmitterSettings> confettiEmitters(QSizeF screenSize, int screenIndex);
// Strip, square and dot for each colour of the palette in turn: 24 cells.
QList<ConfettiCell> confettiCells(const ConfettiEmitterSettings& emitter);

// One piece as it was born; where it is later follows from the time alone.
struct ConfettiParticle {
  int cell = 0;
  double birthTime = 0;
  QPointF origin;
  QPointF velocity;
  double lifetime = 0;
  double spin = 0;
  double scale = 1;
};

// Where a piece is and how it looks at a moment.
struct ConfettiParticleState {
  bool alive = false;
  QPointF position;  // y up
  double rotation = 0;
  double scale = 0;
  double alpha = 0;
};

// A seeded emitter: the same seed gives the same pieces, however often it is advanced. Each cell
// gives birth at 0, 1/rate, 2/rate, ... seconds until births stop; pieces of one moment are
// born in the order of the cells.
class ConfettiEmitter {
 public:
  ConfettiEmitter(ConfettiEmitterSettings settings, QList<ConfettiCell> cells);

  // Gives birth to every piece due by the time (seconds since the start).
  void advanceTo(double time);
  // Gives birth to the pieces due before the time, then to none any more.
  void stopBirths(double time);
  bool isBirthing() const { return birthing_; }

  const ConfettiEmitterSettings& settings() const { return settings_; }
  const QList<ConfettiCell>& cells() const { return cells_; }
  const std::vector<ConfettiParticle>& particles() const { return particles_; }

  ConfettiParticleState stateAt(const ConfettiParticle& particle, double time) const;

 private:
  void birthUntil(double limit, bool inclusive);
  void birth(int cell, double time);
  double random();  // uniform in [0, 1)
  double spread(double value, double range) { return value + range * (2 * random() - 1); }

  ConfettiEmitterSettings settings_;
  QList<ConfettiCell> cells_;
  std::vector<long long> born_;  // per cell
  std::vector<ConfettiParticle> particles_;
  std::mt19937 generator_;
  bool birthing_ = true;
};

}  // namespace murmel

/*
 * Builds the confetti burst and simulates it deterministically. confettiEmitters places two
 * emitters just above each screen, and confettiCells crosses the palette with three shapes.
 * ConfettiEmitter gives birth to pieces in time order from a seeded generator. A piece keeps only
 * its birth values, and stateAt computes its look at any time from them.
 */
#include "Sources/Indicators/Confetti/ConfettiEmitter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace murmel {

namespace {

struct Shape {
  QSizeF size;
  double cornerRadius;
  double birthRate;
  double lifetime;
  double lifetimeRange;
  double velocityShare;
  double velocityRange;
  double yAcceleration;
  double emissionShare;
  double spin;
  double spinRange;
  double scaleRange;
  double scaleSpeed;
  double alphaSpeed;
};

// Strip, square, dot.
constexpr Shape shapes[] = {
    {QSizeF(5, 14), 1.5, 12, 5, 1.5, 1.0, 180, -120, 1.0, 5, 10, 0.5, -0.05, -0.15},
    {QSizeF(8, 8), 1.5, 8, 5, 1.5, 0.85, 200, -100, 1.2, 3, 8, 0.4, 0, -0.15},
    {QSizeF(6, 6), 3, 4, 4.5, 1.0, 0.7, 150, -80, 1.5, 0, 0, 0.3, 0, -0.2},
};

}  // namespace

QList<QColor> confettiPalette() {
  return {QColor::fromRgbF(1.0f, 0.22f, 0.28f), QColor::fromRgbF(1.0f, 0.58f, 0.0f),
          QColor::fromRgbF(1.0f, 0.84f, 0.0f),  QColor::fromRgbF(0.2f, 0.84f, 0.4f),
          QColor::fromRgbF(0.0f, 0.68f, 1.0f),  QColor::fromRgbF(0.69f, 0.32f, 0.87f),
          QColor::fromRgbF(1.0f, 0.42f, 0.62f), QColor::fromRgbF(0.0f, 0.9f, 0.88f)};
}

QList<ConfettiEmitterSettings> confettiEmitters(QSizeF screenSize, int screenIndex) {
  // Height plus 10 puts the line just above the screen's top, since y points up.
  QPointF top(screenSize.width() / 2, screenSize.height() + 10);
  auto seed = [&](int emitter) { return static_cast<unsigned>(10 * screenIndex + emitter + 1); };
  // A fast emitter 0.3 of the width wide with a 0.6 cone, and a slower one across the whole width
  // with a 0.3 cone.
  return {{.position = top,
           .size = QSizeF(0.3 * screenSize.width(), 1),
           .baseVelocity = 550,
           .baseEmissionRange = 0.6,
           .seed = seed(0)},
          {.position = top,
           .size = QSizeF(screenSize.width(), 1),
           .baseVelocity = 350,
           .baseEmissionRange = 0.3,
           .seed = seed(1)}};
}

QList<ConfettiCell> confettiCells(const ConfettiEmitterSettings& emitter) {
  QList<ConfettiCell> cells;
  for (const QColor& color : confettiPalette()) {
    for (const Shape& shape : shapes) {
      // Speeds are shares of the base: the narrow emitter's strips fly at 550 ± 180 and its dots
      // at 385 ± 150. Every cell aims straight down.
      cells.append({.imageSize = shape.size,
                    .cornerRadius = shape.cornerRadius,
                    .birthRate = shape.birthRate,
                    .lifetime = shape.lifetime,
                    .lifetimeRange = shape.lifetimeRange,
                    .velocity = shape.velocityShare * emitter.baseVelocity,
                    .velocityRange = shape.velocityRange,
                    .yAcceleration = shape.yAcceleration,
                    .emissionLongitude = -std::numbers::pi / 2,
                    .emissionRange = shape.emissionShare * emitter.baseEmissionRange,
                    .spin = shape.spin,
                    .spinRange = shape.spinRange,
                    .scale = 1,
                    .scaleRange = shape.scaleRange,
                    .scaleSpeed = shape.scaleSpeed,
                    .alphaSpeed = shape.alphaSpeed,
                    .color = color});
    }
  }
  return cells;
}

ConfettiEmitter::ConfettiEmitter(ConfettiEmitterSettings settings, QList<ConfettiCell> cells)
    : settings_(settings),
      cells_(std::move(cells)),
      born_(static_cast<size_t>(cells_.size()), 0),
      generator_(settings.seed) {}

void ConfettiEmitter::advanceTo(double time) {
  if (birthing_) birthUntil(time, true);
}

void ConfettiEmitter::stopBirths(double time) {
  if (!birthing_) return;
  birthUntil(time, false);
  birthing_ = false;
}

// Pieces are born in time order across the cells, so the random numbers are drawn in the same
// order whatever steps the clock takes.
void ConfettiEmitter::birthUntil(double limit, bool inclusive) {
  for (;;) {
    int next = -1;
    double nextTime = std::numeric_limits<double>::infinity();
    for (int cell = 0; cell < cells_.size(); ++cell) {
      double rate = cells_[cell].birthRate;
      if (rate <= 0) continue;
      // A cell's next birth time is its count divided by its rate: a rate of 12 after 3 births
      // gives 0.25 s.
      double time = static_cast<double>(born_[static_cast<size_t>(cell)]) / rate;
      // Strict less-than keeps the lowest index on ties, so pieces due at the same moment come in
      // cell order.
      if (time < nextTime) {
        nextTime = time;
        next = cell;
      }
    }
    // Stops when no cell has a positive rate, when the earliest due birth lies past the limit, or
    // when it lies at the limit and the limit is not inclusive.
    if (next < 0 || nextTime > limit || (!inclusive && nextTime >= limit)) return;
    birth(next, nextTime);
  }
}

void ConfettiEmitter::birth(int cellIndex, double time) {
  const ConfettiCell& cell = cells_[cellIndex];
  ++born_[static_cast<size_t>(cellIndex)];
  ConfettiParticle particle;
  particle.cell = cellIndex;
  particle.birthTime = time;
  // The random draws come in a fixed order: place along the line, angle, speed, lifetime, spin,
  // then scale. Reordering them changes every piece for a given seed.
  double along = random() - 0.5;
  particle.origin =
      QPointF(settings_.position.x() + along * settings_.size.width(), settings_.position.y());
  double angle = cell.emissionLongitude + cell.emissionRange * (random() - 0.5);
  double speed = spread(cell.velocity, cell.velocityRange);
  particle.velocity = QPointF(std::cos(angle) * speed, std::sin(angle) * speed);
  // A spread lifetime below zero is held at 0, so such a piece is never alive.
  particle.lifetime = std::max(0.0, spread(cell.lifetime, cell.lifetimeRange));
  particle.spin = spread(cell.spin, cell.spinRange);
  particle.scale = spread(cell.scale, cell.scaleRange);
  particles_.push_back(particle);
}

double ConfettiEmitter::random() {
  // mt19937 yields 32-bit values, so dividing by 2^32 gives a value in [0, 1).
  return static_cast<double>(generator_()) / 4294967296.0;
}

ConfettiParticleState ConfettiEmitter::stateAt(const ConfettiParticle& particle,
                                               double time) const {
  double age = time - particle.birthTime;
  if (age < 0 || age >= particle.lifetime) return {};
  const ConfettiCell& cell = cells_[particle.cell];
  ConfettiParticleState state;
  state.alive = true;
  // Constant acceleration: with yAcceleration −120, a strip after 2 s is 240 below its straight
  // path.
  state.position =
      particle.origin + particle.velocity * age + QPointF(0, 0.5 * cell.yAcceleration * age * age);
  state.rotation = particle.spin * age;
  // Scale changes by scaleSpeed each second but never goes below 0. Alpha falls from 1, so −0.15 a
  // second reaches 0.4 at 4 s.
  state.scale = std::max(0.0, particle.scale + cell.scaleSpeed * age);
  state.alpha = std::clamp(1.0 + cell.alphaSpeed * age, 0.0, 1.0);
  return state;
}

}  // namespace murmel

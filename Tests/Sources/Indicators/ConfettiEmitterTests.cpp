/*
 * Checks the confetti. confettiEmitters gives the emitter settings for a screen size and screen
 * index, and confettiCells turns one emitter's settings into its 24 cells. ConfettiEmitter births
 * particles from those cells as advanceTo moves its clock, until stopBirths sets the end time.
 * stateAt then computes a particle's liveness, position and alpha at any time from its birth
 * values alone. The last test checks that the seed, not the clock's steps, decides the particles.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "Sources/Indicators/Confetti/ConfettiEmitter.h"

namespace {

using murmel::ConfettiEmitter;
using murmel::ConfettiParticle;

// Builds the emitter with the given index on the given screen, with its own cells; the index is
// not bounds-checked.
ConfettiEmitter emitterFor(int screenIndex, int index, QSizeF screen = {1440, 900}) {
  murmel::ConfettiEmitterSettings settings = murmel::confettiEmitters(screen, screenIndex)[index];
  return ConfettiEmitter(settings, murmel::confettiCells(settings));
}

TEST(ConfettiEmitterTest, EmittersSitAboveTheTopEdgeWithTheirSeeds) {
  QList<murmel::ConfettiEmitterSettings> emitterSettings = murmel::confettiEmitters({1440, 900}, 1);
  ASSERT_EQ(emitterSettings.size(), 2);
  // Centred at 1440 / 2 and 10 above the 900 top edge, in y-up coordinates.
  EXPECT_EQ(emitterSettings[0].position, QPointF(720, 910));
  EXPECT_EQ(emitterSettings[0].size.width(), 0.3 * 1440);
  EXPECT_EQ(emitterSettings[1].size.width(), 1440);
  EXPECT_EQ(emitterSettings[0].seed, 11u);
  EXPECT_EQ(emitterSettings[1].seed, 12u);
  // Strip, square, dot for each of the eight colours.
  QList<murmel::ConfettiCell> cells = murmel::confettiCells(emitterSettings[0]);
  // Eight colours × three shapes. Cell 3 carries the second colour, so cells are grouped by colour
  // as strip, square, dot.
  ASSERT_EQ(cells.size(), 24);
  EXPECT_EQ(cells[0].imageSize, QSizeF(5, 14));
  EXPECT_EQ(cells[1].imageSize, QSizeF(8, 8));
  EXPECT_EQ(cells[2].imageSize, QSizeF(6, 6));
  EXPECT_EQ(cells[3].color, murmel::confettiPalette()[1]);
}

TEST(ConfettiEmitterTest, BurstOfOnePointTwoSecondsGivesTheCountsOfTheTable) {
  ConfettiEmitter emitter = emitterFor(0, 0);
  // 72 steps of 1/60 s bring the clock to 1.2 s.
  for (int tick = 1; tick <= 72; ++tick) emitter.advanceTo(tick / 60.0);
  emitter.stopBirths(1.2);
  // Advancing past the end time adds no births.
  emitter.advanceTo(5);
  EXPECT_FALSE(emitter.isBirthing());

  std::vector<int> perCell(24, 0);
  for (const ConfettiParticle& particle : emitter.particles()) {
    ++perCell[static_cast<size_t>(particle.cell)];
    EXPECT_LT(particle.birthTime, 1.2);
  }
  for (int cell = 0; cell < 24; ++cell) {
    // 12, 8 and 4 a second: births at 0, 1/rate, ... before 1.2 s.
    const int expected[] = {15, 10, 5};
    EXPECT_EQ(perCell[static_cast<size_t>(cell)], expected[cell % 3]) << "cell " << cell;
  }
}

TEST(ConfettiEmitterTest, PiecesLiveTheirLifetimeAndFallFromTheEmitterLine) {
  ConfettiEmitter emitter = emitterFor(0, 1);
  // Without any advanceTo, stopBirths alone yields the particles born before 1.2 s.
  emitter.stopBirths(1.2);
  const QList<murmel::ConfettiCell>& cells = emitter.cells();
  for (const ConfettiParticle& particle : emitter.particles()) {
    const murmel::ConfettiCell& cell = cells[particle.cell];
    ASSERT_GE(particle.lifetime, cell.lifetime - cell.lifetimeRange);
    ASSERT_LE(particle.lifetime, cell.lifetime + cell.lifetimeRange);
    // The second emitter spans the full 1440 width at y 910, so every origin lies on that line.
    ASSERT_EQ(particle.origin.y(), 910);
    ASSERT_GE(particle.origin.x(), 0);
    ASSERT_LE(particle.origin.x(), 1440);
    // Within the cone around straight down.
    double angle = std::atan2(particle.velocity.y(), particle.velocity.x());
    // In y-up coordinates a straight-down velocity has the angle −π/2. The cone is emissionRange
    // wide, half of it on each side.
    ASSERT_NEAR(angle, -std::numbers::pi / 2, cell.emissionRange / 2 + 1e-9);

    // Alive, fading, from birth until its lifetime ends.
    double birth = particle.birthTime;
    EXPECT_FALSE(emitter.stateAt(particle, birth - 0.01).alive);
    murmel::ConfettiParticleState start = emitter.stateAt(particle, birth);
    ASSERT_TRUE(start.alive);
    EXPECT_EQ(start.alpha, 1);
    // Two seconds on, only pieces that live longer are checked: their alpha has changed by
    // alphaSpeed per second and they have moved down.
    murmel::ConfettiParticleState later = emitter.stateAt(particle, birth + 2);
    if (particle.lifetime > 2) {
      ASSERT_TRUE(later.alive);
      EXPECT_NEAR(later.alpha, 1 + cell.alphaSpeed * 2, 1e-9);
      EXPECT_LT(later.position.y(), start.position.y());
    }
    // Dead as soon as the lifetime has passed.
    EXPECT_FALSE(emitter.stateAt(particle, birth + particle.lifetime + 1e-9).alive);
  }
}

// The same seed gives the same pieces, whatever steps the clock takes; another seed does not.
TEST(ConfettiEmitterTest, SeedAloneDecidesThePieces) {
  ConfettiEmitter stepped = emitterFor(0, 0);
  // Steps of 0.007 s fall between birth times, so equal results show that births do not depend on
  // how the clock is stepped.
  for (double time = 0.007; time < 1.2; time += 0.007) stepped.advanceTo(time);
  stepped.stopBirths(1.2);
  ConfettiEmitter atOnce = emitterFor(0, 0);
  atOnce.stopBirths(1.2);
  // The same emitter on another screen must give equal counts but at least one different velocity.
  ConfettiEmitter otherScreen = emitterFor(1, 0);
  otherScreen.stopBirths(1.2);

  ASSERT_EQ(stepped.particles().size(), atOnce.particles().size());
  ASSERT_EQ(stepped.particles().size(), otherScreen.particles().size());
  bool allSame = true;
  bool anyDifferent = false;
  for (size_t i = 0; i < atOnce.particles().size(); ++i) {
    const ConfettiParticle& a = stepped.particles()[i];
    const ConfettiParticle& b = atOnce.particles()[i];
    allSame = allSame && a.cell == b.cell && a.birthTime == b.birthTime && a.origin == b.origin &&
              a.velocity == b.velocity && a.lifetime == b.lifetime && a.spin == b.spin &&
              a.scale == b.scale;
    anyDifferent = anyDifferent || otherScreen.particles()[i].velocity != b.velocity;
  }
  EXPECT_TRUE(allSame);
  EXPECT_TRUE(anyDifferent);
}

}  // namespace

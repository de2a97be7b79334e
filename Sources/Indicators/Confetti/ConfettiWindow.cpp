#include "Sources/Indicators/Confetti/ConfettiWindow.h"

#include <QPainter>
#include <QPen>
#include <QPolygonF>
#include <QRegion>
#include <QTransform>
#include <algorithm>
#include <cmath>

#include "Platform/MainLoop/MainLoop.h"

namespace murmel {

namespace {

// A piece's colour: its picture is in the palette colour, tinted by the same colour once more (a
// cell's colour multiplies its image), so each channel comes out squared.
QColor tintedColor(const ConfettiCell& cell) {
  return QColor::fromRgbF(cell.color.redF() * cell.color.redF(),
                          cell.color.greenF() * cell.color.greenF(),
                          cell.color.blueF() * cell.color.blueF(), cell.color.alphaF());
}

// A piece's picture: its rounded rectangle in that colour.
QImage confettiImage(const ConfettiCell& cell, qreal scale) {
  QSize pixels(static_cast<int>(std::ceil(cell.imageSize.width() * scale)),
               static_cast<int>(std::ceil(cell.imageSize.height() * scale)));
  QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(scale);
  image.fill(Qt::transparent);
  QColor tinted = tintedColor(cell);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(tinted);
  painter.drawRoundedRect(QRectF(QPointF(0, 0), cell.imageSize), cell.cornerRadius,
                          cell.cornerRadius);
  return image;
}

// A piece's picture centred on its position.
QRectF pieceRect(const ConfettiCell& cell) {
  QSizeF size = cell.imageSize;
  return {QPointF(-size.width() / 2, -size.height() / 2), size};
}

// Many small regions united pairwise, level by level: far cheaper than adding one at a time to
// an ever larger region.
QRegion unite(std::vector<QRegion> parts) {
  if (parts.empty()) return {};
  while (parts.size() > 1) {
    std::vector<QRegion> next;
    next.reserve(parts.size() / 2 + 1);
    for (size_t i = 0; i + 1 < parts.size(); i += 2) next.push_back(parts[i] | parts[i + 1]);
    if (parts.size() % 2 == 1) next.push_back(std::move(parts.back()));
    parts = std::move(next);
  }
  return parts.front();
}

}  // namespace

ConfettiWindow::ConfettiWindow(platform::SystemEvents& systemEvents, platform::MainLoop& loop,
                               const QRect& screenGeometry, int screenIndex)
    : OverlayWindow(systemEvents), loop_(loop), startTime_(loop.now()) {
  setObjectName(QStringLiteral("confetti"));
  setGeometry(screenGeometry);
  masked_ = !translucencyAvailable();
  for (const ConfettiEmitterSettings& settings :
       confettiEmitters(screenGeometry.size(), screenIndex)) {
    emitters_.emplace_back(settings, confettiCells(settings));
    std::vector<QImage> images;
    for (const ConfettiCell& cell : emitters_.back().cells()) images.push_back(pieceImage(cell));
    images_.push_back(std::move(images));
  }
  tick();
  tickTimer_ = loop_.every(1.0 / 60, [this] { tick(); });
  stopTimer_ = loop_.after(birthSeconds, [this] { stopBirths(); });
}

ConfettiWindow::~ConfettiWindow() {
  tickTimer_.cancel();
  stopTimer_.cancel();
}

QImage ConfettiWindow::pieceImage(const ConfettiCell& cell) const {
  return confettiImage(cell, devicePixelRatioF());
}

double ConfettiWindow::elapsed() const {
  return loop_.now() - startTime_;
}

// Only what the pieces covered in the last frame and cover in this one is drawn again: a window
// over the whole screen repainted sixty times a second would cost far more than the pieces.
void ConfettiWindow::tick() {
  double time = elapsed();
  frameTime_ = time;
  for (ConfettiEmitter& emitter : emitters_) emitter.advanceTo(time);
  QRegion pieces = piecesRegion(time, false);
  QRegion changed = drawn_ | pieces;
  drawn_ = pieces;
  if (!masked_) {
    update(changed);
    return;
  }
  // Without a compositor transparent pixels show black, so the window keeps only the pieces
  // (an empty mask would mean none at all: keep one pixel outside the screen's corner). The
  // pieces are drawn at once: drawn a moment after the window took their new shapes, they would
  // leave black where they have just fallen to.
  QRegion shapes = piecesRegion(time, true);
  setMask(shapes.isEmpty() ? QRegion(-1, -1, 1, 1) : shapes);
  if (isVisible()) repaint(changed);
}

void ConfettiWindow::stopBirths() {
  double time = elapsed();
  for (ConfettiEmitter& emitter : emitters_) emitter.stopBirths(time);
}

int ConfettiWindow::liveParticleCount() const {
  double time = elapsed();
  int count = 0;
  for (const ConfettiEmitter& emitter : emitters_) {
    for (const ConfettiParticle& particle : emitter.particles()) {
      if (emitter.stateAt(particle, time).alive) ++count;
    }
  }
  return count;
}

QRegion ConfettiWindow::piecesRegion(double time, bool exact) const {
  // The boxes are gathered on a grid of tiles, which costs next to nothing; the shapes (only for
  // a mask) are united exactly.
  constexpr int tile = 32;
  const int columns = width() / tile + 1;
  const int rows = height() / tile + 1;
  std::vector<bool> touched(static_cast<size_t>(columns * rows), false);
  std::vector<QRegion> shapes;
  for (const ConfettiEmitter& emitter : emitters_) {
    for (const ConfettiParticle& particle : emitter.particles()) {
      ConfettiParticleState state = emitter.stateAt(particle, time);
      if (!state.alive || state.alpha <= 0 || state.scale <= 0) continue;
      QPolygonF outline = pieceTransform(state).map(pieceRect(emitter.cells()[particle.cell]));
      QRect box = outline.boundingRect().toAlignedRect().adjusted(-1, -1, 1, 1).intersected(rect());
      if (box.isEmpty()) continue;
      if (exact) {
        shapes.emplace_back(outline.toPolygon());
        continue;
      }
      for (int row = box.top() / tile; row <= box.bottom() / tile; ++row) {
        for (int column = box.left() / tile; column <= box.right() / tile; ++column) {
          touched[static_cast<size_t>(row * columns + column)] = true;
        }
      }
    }
  }
  if (exact) return unite(std::move(shapes));
  // One rectangle per run of touched tiles in a row.
  std::vector<QRegion> runs;
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns;) {
      if (!touched[static_cast<size_t>(row * columns + column)]) {
        ++column;
        continue;
      }
      int first = column;
      while (column < columns && touched[static_cast<size_t>(row * columns + column)]) ++column;
      runs.emplace_back(first * tile, row * tile, (column - first) * tile, tile);
    }
  }
  return unite(std::move(runs));
}

QTransform ConfettiWindow::pieceTransform(const ConfettiParticleState& state) const {
  QTransform transform;
  transform.translate(state.position.x(), height() - state.position.y());
  // Counter-clockwise in y-up coordinates is clockwise in Qt's y-down ones.
  transform.rotateRadians(-state.rotation);
  transform.scale(state.scale, state.scale);
  return transform;
}

void ConfettiWindow::paintParticles(QPainter& painter, double time) const {
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  QTransform base = painter.transform();
  for (size_t e = 0; e < emitters_.size(); ++e) {
    const ConfettiEmitter& emitter = emitters_[e];
    // The oldest piece is drawn last, over the newer ones.
    const auto& particles = emitter.particles();
    for (auto it = particles.rbegin(); it != particles.rend(); ++it) {
      ConfettiParticleState state = emitter.stateAt(*it, time);
      if (!state.alive || state.alpha <= 0 || state.scale <= 0) continue;
      const QImage& image = images_[e][static_cast<size_t>(it->cell)];
      painter.setTransform(pieceTransform(state) * base);
      painter.setOpacity(state.alpha);
      painter.drawImage(pieceRect(emitter.cells()[it->cell]), image);
    }
  }
  painter.restore();
}

// Cut to the pieces' shapes, without a compositor: each piece fills its shape in its colour, at
// full strength, since a half transparent pixel would show dark. Their outlines cover the
// shapes' edge pixels too, wherever the mask's rounding put them.
void ConfettiWindow::paintShapes(QPainter& painter, double time) const {
  painter.save();
  for (const ConfettiEmitter& emitter : emitters_) {
    const auto& particles = emitter.particles();
    for (auto it = particles.rbegin(); it != particles.rend(); ++it) {
      ConfettiParticleState state = emitter.stateAt(*it, time);
      if (!state.alive || state.alpha <= 0 || state.scale <= 0) continue;
      const ConfettiCell& cell = emitter.cells()[it->cell];
      QColor color = tintedColor(cell);
      painter.setPen(QPen(color, 1));
      painter.setBrush(color);
      painter.drawPolygon(pieceTransform(state).map(pieceRect(cell)).toPolygon());
    }
  }
  painter.restore();
}

void ConfettiWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.fillRect(rect(), Qt::transparent);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  if (masked_) {
    paintShapes(painter, frameTime_);
  } else {
    paintParticles(painter, frameTime_);
  }
}

}  // namespace murmel

#pragma once

#include <QRectF>
#include <QWidget>

#include "Sources/Settings/VoiceVisualizationStyle.h"

class QPainter;

namespace murmel {

// A still miniature of a recording style, 50 × 50: for the arc and the ring a dark disc with a
// white microphone and the golden mark; for the touchpad vignette a dark tile with an orange
// glow towards its edges and an orange hand.
class StylePreview final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int side = 50;

  explicit StylePreview(VoiceVisualizationStyle style, QWidget* parent = nullptr);

  VoiceVisualizationStyle style() const { return style_; }
  QSize sizeHint() const override { return {side, side}; }

  // Draws the miniature into a frame (normally side × side, scaled otherwise).
  static void paint(QPainter& painter, const QRectF& frame, VoiceVisualizationStyle style);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  VoiceVisualizationStyle style_;
};

}  // namespace murmel

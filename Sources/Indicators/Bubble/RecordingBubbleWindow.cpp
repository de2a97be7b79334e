/*
 * Draws what the controller sets. setContent picks the microphone or the spinner, running a
 * repeating main-loop timer only for the spinner. showArc, showRing and clearVisualisation choose
 * the golden overlay and store its look. Each setter asks for a repaint, and paintEvent clears the
 * window, draws the disc with its content, then the overlay on top.
 */
#include "Sources/Indicators/Bubble/RecordingBubbleWindow.h"

#include <QPainter>
#include <QRegion>

#include "Platform/MainLoop/MainLoop.h"
#include "Sources/Indicators/IndicatorPainting.h"

namespace murmel {

namespace {

constexpr QPointF bubbleCentre(80, 80);
// Radius 14.5 keeps the centre line of the arc and ring inside the disc's rim of 16.
constexpr double visualisationRadius = 14.5;
// The symbol and the spinner sit 7 inside the disc.
const QRectF contentRect(71, 71, 18, 18);

}  // namespace

RecordingBubbleWindow::RecordingBubbleWindow(platform::SystemEvents& systemEvents,
                                             platform::MainLoop& loop)
    : OverlayWindow(systemEvents), loop_(loop) {
  setObjectName(QStringLiteral("recordingBubble"));
  // What a screen reader says of the bubble: the microphone means that the program records.
  setAccessibleName(QStringLiteral("Recording"));
  setFixedSize(windowSize, windowSize);
}

RecordingBubbleWindow::~RecordingBubbleWindow() {
  stopSpinner();
}

QRectF RecordingBubbleWindow::bubbleRect() {
  return {64, 64, bubbleSize, bubbleSize};
}

void RecordingBubbleWindow::setContent(Content content) {
  // Returning on unchanged content keeps a running spinner from restarting at step 0.
  if (content == content_) return;
  content_ = content;
  // Any earlier timer stops first, so two timers never step the spinner at once.
  stopSpinner();
  if (content == Content::spinner) {
    spinnerStep_ = 0;
    spinnerTimer_ = loop_.every(spinnerStepSeconds, [this] {
      spinnerStep_ = (spinnerStep_ + 1) % spinnerSteps;
      update();
    });
  }
  update();
}

void RecordingBubbleWindow::stopSpinner() {
  spinnerTimer_.cancel();
  spinnerTimer_ = {};
}

void RecordingBubbleWindow::showArc(const ArcAppearance& arc) {
  visualisation_ = Visualisation::arc;
  arc_ = arc;
  update();
}

void RecordingBubbleWindow::showRing(const RingAppearance& ring) {
  visualisation_ = Visualisation::ring;
  ring_ = ring;
  update();
}

void RecordingBubbleWindow::clearVisualisation() {
  visualisation_ = Visualisation::none;
  update();
}

// The disc alone: the arc and ring lie on its rim; only their glow is lost.
QRegion RecordingBubbleWindow::opaqueShape() const {
  // The 32 disc at 64, grown by 1 on each side, covers 63 to 97.
  return {bubbleRect().toRect().adjusted(-1, -1, 1, 1), QRegion::Ellipse};
}

void RecordingBubbleWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Clearing in Source mode first stops the previous frame's glow from lingering before normal
  // blending resumes.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.fillRect(rect(), Qt::transparent);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);

  painter.setPen(Qt::NoPen);
  painter.setBrush(bubbleDiscColor());
  painter.drawEllipse(bubbleRect());
  if (content_ == Content::microphone) {
    microphone_.paint(painter, contentRect, Qt::white);
  } else {
    paintSpinner(painter, contentRect, spinnerStep_, QColor(255, 255, 255, 230));
  }
  paintVisualisation(painter);
}

void RecordingBubbleWindow::paintVisualisation(QPainter& painter) {
  QRectF area = rect();
  if (visualisation_ == Visualisation::arc) {
    // The arc starts at the stored angle and spans strokeEnd of a turn: at full level, strokeEnd
    // 0.27 gives 97.2 degrees.
    paintShape(
        painter,
        circleArc(bubbleCentre, visualisationRadius, arc_.angleDegrees, arc_.strokeEnd * 360),
        {.stroke = goldColor(),
         .lineWidth = 2.5,
         .cap = Qt::RoundCap,
         .opacity = arc_.opacity,
         .shadowColor = goldColor(),
         .shadowRadius = arc_.shadowRadius,
         .shadowOpacity = 0.5},
        area);
  } else if (visualisation_ == Visualisation::ring) {
    // A full circle whose strength comes only from its width, opacity and glow.
    paintShape(painter, circleArc(bubbleCentre, visualisationRadius, 0, 360),
               {.stroke = goldColor(),
                .lineWidth = ring_.lineWidth,
                .opacity = ring_.opacity,
                .shadowColor = goldColor(),
                .shadowRadius = ring_.shadowRadius,
                .shadowOpacity = 1.0},
               area);
  }
}

}  // namespace murmel

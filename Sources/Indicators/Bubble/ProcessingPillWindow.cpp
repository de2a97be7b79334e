/*
 * A fixed 168 by 36 pill whose spinner is advanced by a repeating main-loop timer, started in the
 * constructor. Each tick moves the step on, wrapping at spinnerSteps, and repaints.
 */
#include "Sources/Indicators/Bubble/ProcessingPillWindow.h"

#include <QPainter>
#include <QRegion>

#include "Platform/MainLoop/MainLoop.h"
#include "Sources/Indicators/IndicatorPainting.h"

namespace murmel {

ProcessingPillWindow::ProcessingPillWindow(platform::SystemEvents& systemEvents,
                                           platform::MainLoop& loop)
    : OverlayWindow(systemEvents), loop_(loop) {
  setObjectName(QStringLiteral("processingPill"));
  setFixedSize(pillWidth, pillHeight);
  spinnerTimer_ = loop_.every(spinnerStepSeconds, [this] {
    spinnerStep_ = (spinnerStep_ + 1) % spinnerSteps;
    update();
  });
}

ProcessingPillWindow::~ProcessingPillWindow() {
  // The timer's callback captures this, so it is cancelled before the window goes.
  spinnerTimer_.cancel();
}

QString ProcessingPillWindow::text() {
  return QStringLiteral("Transcribing…");
}

QRegion ProcessingPillWindow::opaqueShape() const {
  return roundedShape(QRectF(rect()), pillHeight / 2.0);
}

void ProcessingPillWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  paintPillBackground(painter, rect());

  // The 18-square spinner is centred vertically at (36 − 18) / 2 = 9. The text starts at 42 and is
  // 168 − 32 − 24 = 112 wide, ending 14 before the edge.
  QRectF spinner(14, (pillHeight - 18) / 2.0, 18, 18);
  paintSpinner(painter, spinner, spinnerStep_, QColor(255, 255, 255, 230));

  painter.setFont(indicatorFont(13, QFont::Medium));
  painter.setPen(Qt::white);
  painter.drawText(QRectF(spinner.right() + 10, 0, width() - spinner.right() - 24, height()),
                   Qt::AlignVCenter | Qt::AlignLeft, text());
}

}  // namespace murmel

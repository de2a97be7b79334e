/*
 * Keeps the current and the previous look of the transcript and cross-fades between them.
 * setTranscript swaps the looks, records the start time and runs a 60 Hz timer that repaints until
 * the fade ends. paintEvent then draws both looks, with opacities taken from the eased share. The
 * height follows the wrapped text of the current look only.
 */
#include "Sources/Indicators/TranscriptText.h"

#include <QPainter>
#include <algorithm>

#include "Platform/MainLoop/MainLoop.h"
#include "Sources/Indicators/IndicatorPainting.h"

namespace murmel {

namespace {

constexpr int textFlags = Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop;

}  // namespace

TranscriptText::TranscriptText(platform::MainLoop& loop, QWidget* parent)
    : QWidget(parent), loop_(loop), current_(lookFor({})) {
  setFont(indicatorFont(15, QFont::Normal, true));
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

TranscriptText::~TranscriptText() {
  fadeTimer_.cancel();
}

QColor TranscriptText::primaryColor() {
  return QColor(255, 255, 255, 242);
}

// The secondary colour at 0.6 of its opacity.
QColor TranscriptText::placeholderColor() {
  // 0.6 × 0.6 × 255 = 91.8, truncated to an alpha of 91.
  return QColor(235, 235, 245, static_cast<int>(0.6 * 0.6 * 255));
}

TranscriptText::Look TranscriptText::lookFor(const QString& transcript) {
  if (transcript.isEmpty()) {
    return {
        .text = QStringLiteral("start speaking"), .color = placeholderColor(), .placeholder = true};
  }
  return {.text = transcript, .color = primaryColor(), .placeholder = false};
}

void TranscriptText::setTranscript(const QString& transcript) {
  Look next = lookFor(transcript);
  // An unchanged transcript, or a second empty one, returns here without restarting the fade.
  if (next.text == current_.text && next.placeholder == current_.placeholder) return;
  previous_ = current_;
  current_ = next;
  fadeStart_ = loop_.now();
  fadeTimer_.cancel();
  fadeTimer_ = loop_.every(1.0 / 60, [this] {
    // The timer stops itself on the first tick at or after 0.15 s. That tick still repaints, and
    // with the timer inactive fadeShare returns 1, so the last frame shows only the new look.
    if (loop_.now() - fadeStart_ >= fadeSeconds) fadeTimer_.cancel();
    update();
  });
  // The wrapped height depends on the new text, so the layout must ask heightForWidth again.
  updateGeometry();
  update();
}

// Ease-in-out.
double TranscriptText::fadeShare() const {
  if (!fadeTimer_.isActive()) return 1;
  double linear = std::clamp((loop_.now() - fadeStart_) / fadeSeconds, 0.0, 1.0);
  // This is smoothstep: a linear 0.5 gives 0.25 × 2 = 0.5, and a linear 0.25 gives 0.0625 × 2.5 ≈
  // 0.156.
  return linear * linear * (3 - 2 * linear);
}

int TranscriptText::textHeight(const QString& text, int width) const {
  return fontMetrics()
      .boundingRect(QRect(0, 0, std::max(1, width), 1 << 20), textFlags, text)
      .height();
}

int TranscriptText::heightForWidth(int width) const {
  return textHeight(current_.text, width);
}

QSize TranscriptText::sizeHint() const {
  int width = std::max(this->width(), 100);
  return {width, heightForWidth(width)};
}

QSize TranscriptText::minimumSizeHint() const {
  return {0, fontMetrics().height()};
}

void TranscriptText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::TextAntialiasing);
  double share = fadeShare();
  auto draw = [&](const Look& look, double opacity) {
    if (opacity <= 0) return;
    painter.setOpacity(opacity);
    painter.setPen(look.color);
    painter.drawText(rect(), textFlags, look.text);
  };
  draw(previous_, 1 - share);
  draw(current_, share);
}

}  // namespace murmel

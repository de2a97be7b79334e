#include "Sources/Indicators/LivePanel/TranscriptText.h"

#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

#include "Platform/MainLoop/MainLoop.h"
#include "Sources/Indicators/IndicatorPainting.h"

namespace murmel {

namespace {

// The colour between two, `share` of the way from the first to the second.
QColor between(const QColor& from, const QColor& to, double share) {
  auto mix = [share](float a, float b) { return static_cast<float>(a + (b - a) * share); };
  return QColor::fromRgbF(mix(from.redF(), to.redF()), mix(from.greenF(), to.greenF()),
                          mix(from.blueF(), to.blueF()), mix(from.alphaF(), to.alphaF()));
}

// Where the words that arrived begin in the new text: after the words both texts share. A word
// that grew or changed arrives whole.
qsizetype arrivalStart(const QString& before, const QString& after) {
  qsizetype length = 0;
  const qsizetype most = std::min(before.size(), after.size());
  while (length < most && before[length] == after[length]) ++length;
  auto endsWord = [](const QString& text, qsizetype at) {
    return at == text.size() || text[at].isSpace();
  };
  if (!endsWord(before, length) || !endsWord(after, length)) {
    while (length > 0 && !after[length - 1].isSpace()) --length;
  }
  while (length < after.size() && after[length].isSpace()) ++length;
  return length;
}

}  // namespace

TranscriptText::TranscriptText(platform::MainLoop& loop, QWidget* parent)
    : QWidget(parent), loop_(loop), current_(lookFor({})) {
  setFont(indicatorFont(15, QFont::Normal, true));
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  arrivingFrom_ = current_.text.size();
}

TranscriptText::~TranscriptText() {
  fadeTimer_.cancel();
}

QColor TranscriptText::primaryColor() {
  return QColor(255, 255, 255, 242);
}

// The secondary colour at 0.6 of its opacity.
QColor TranscriptText::placeholderColor() {
  return QColor(235, 235, 245, static_cast<int>(0.6 * 0.6 * 255));
}

// The secondary colour at three quarters of full opacity: on the card over a white desktop (its
// lightest) a contrast of about 5.8 to 1, where the transcript's colour has about 9; readable
// body text needs 4.5.
QColor TranscriptText::arrivingColor() {
  return QColor(235, 235, 245, 191);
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
  if (next.text == current_.text && next.placeholder == current_.placeholder) return;
  previous_ = current_;
  current_ = next;
  // Only what arrived changes; after the placeholder all of the text arrives.
  if (current_.placeholder) {
    arrivingFrom_ = current_.text.size();
  } else {
    arrivingFrom_ = previous_.placeholder ? 0 : arrivalStart(previous_.text, current_.text);
  }
  fadeStart_ = loop_.now();
  fadeTimer_.cancel();
  fadeTimer_ = loop_.every(1.0 / 60, [this] {
    if (loop_.now() - fadeStart_ >= fadeSeconds) fadeTimer_.cancel();
    update();
  });
  updateGeometry();
  update();
}

// Ease-in-out.
double TranscriptText::fadeShare() const {
  if (!fadeTimer_.isActive()) return 1;
  double linear = std::clamp((loop_.now() - fadeStart_) / fadeSeconds, 0.0, 1.0);
  return linear * linear * (3 - 2 * linear);
}

QColor TranscriptText::arrivingColorNow() const {
  if (current_.placeholder) return current_.color;
  return between(arrivingColor(), current_.color, fadeShare());
}

void TranscriptText::layOut(QTextLayout& layout, int width) const {
  QTextOption option(Qt::AlignLeft | Qt::AlignTop);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setFont(font());
  layout.setTextOption(option);
  layout.beginLayout();
  double top = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(std::max(1, width));
    line.setPosition(QPointF(0, top));
    top += line.height();
  }
  layout.endLayout();
}

int TranscriptText::heightForWidth(int width) const {
  QTextLayout layout(current_.text);
  layOut(layout, width);
  return static_cast<int>(std::ceil(layout.boundingRect().height()));
}

QSize TranscriptText::sizeHint() const {
  int width = std::max(this->width(), 100);
  return {width, heightForWidth(width)};
}

QSize TranscriptText::minimumSizeHint() const {
  return {0, fontMetrics().height()};
}

void TranscriptText::draw(QPainter& painter, const Look& look, qsizetype arrivingFrom,
                          double opacity) const {
  if (opacity <= 0) return;
  QTextLayout layout(look.text);
  if (arrivingFrom < look.text.size()) {
    QTextLayout::FormatRange arriving;
    arriving.start = static_cast<int>(arrivingFrom);
    arriving.length = static_cast<int>(look.text.size() - arrivingFrom);
    arriving.format.setForeground(arrivingColorNow());
    layout.setFormats({arriving});
  }
  layOut(layout, width());
  painter.setOpacity(opacity);
  painter.setPen(look.color);
  layout.draw(&painter, QPointF(0, 0));
}

void TranscriptText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::TextAntialiasing);
  // The placeholder and the text cross-fade; new text itself is never fainter than readable.
  double share = fadeShare();
  bool swapped = previous_.placeholder != current_.placeholder;
  if (swapped) draw(painter, previous_, previous_.text.size(), 1 - share);
  draw(painter, current_, arrivingFrom_, swapped && current_.placeholder ? share : 1);
}

}  // namespace murmel

/*
 * Builds the live panel's window as a card inside a larger transparent window that leaves room for
 * the shadow. The card holds a pulse dot, a painted header and a scroll area around the
 * TranscriptText. The transcript is bound at run time through the source's meta-object. Every
 * notify signal re-reads the property into the text widget. Left-button presses on the background
 * drag the window.
 */
#include "Sources/Indicators/LivePanel/LiveTranscriptView.h"

#include <QMetaProperty>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QScrollArea>
#include <QScrollBar>
#include <stdexcept>

#include "Sources/Indicators/Bubble/RecordingPulse.h"
#include "Sources/Indicators/IndicatorPainting.h"
#include "Sources/Indicators/LivePanel/TranscriptText.h"

namespace murmel {

namespace {

constexpr int padding = 16;
constexpr int headerHeight = 14;
constexpr int headerSpacing = 8;
constexpr double cornerRadius = 16;

QColor secondaryColor() {
  return QColor(235, 235, 245, 153);
}

const char* scrollStyle = R"(
  QScrollArea { background: transparent; border: none; }
  QScrollArea > QWidget > QWidget { background: transparent; }
  QScrollBar:vertical { background: transparent; width: 7px; margin: 2px 0 2px 0; }
  QScrollBar::handle:vertical { background: rgba(255, 255, 255, 90); border-radius: 3px;
                                min-height: 24px; }
  QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }
  QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }
)";

}  // namespace

LiveTranscriptView::LiveTranscriptView(platform::SystemEvents& systemEvents,
                                       platform::MainLoop& loop, QObject& transcriptSource)
    : OverlayWindow(systemEvents), source_(transcriptSource) {
  setObjectName(QStringLiteral("liveTranscriptPanel"));
  // Unlike the other indicators the panel takes the pointer, to be dragged; still never the focus.
  // The attribute first: while it is set, Qt keeps the window flag.
  setAttribute(Qt::WA_TransparentForMouseEvents, false);
  setWindowFlag(Qt::WindowTransparentForInput, false);
  // With margins 24, 16, 24, 32 the window is 468 × 228, and the card starts at (24, 16) inside
  // it.
  setFixedSize(cardWidth + shadowMargins.left() + shadowMargins.right(),
               cardHeight + shadowMargins.top() + shadowMargins.bottom());

  QRect card = cardRect();
  pulse_ = new RecordingPulse(loop, this);
  // Centres the dot on a point 7 in from the padding and halfway down the header row: (24 + 16 +
  // 7, 16 + 16 + 7) = (47, 39), minus half its side on each axis.
  pulse_->move(card.left() + padding + 7 - RecordingPulse::side / 2,
               card.top() + padding + headerHeight / 2 - RecordingPulse::side / 2);

  text_ = new TranscriptText(loop, this);
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("transcriptScroll"));
  scroll_->setStyleSheet(QString::fromUtf8(scrollStyle));
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll_->setWidgetResizable(true);
  scroll_->setWidget(text_);
  scroll_->viewport()->setAutoFillBackground(false);
  // The card is 180 high, so this is 16 + 16 + 14 + 8 = 54. QRect::bottom() is 195, so the height
  // is 196 − 16 − 54 = 126 and the width is 388.
  int scrollTop = card.top() + padding + headerHeight + headerSpacing;
  scroll_->setGeometry(card.left() + padding, scrollTop, cardWidth - 2 * padding,
                       card.bottom() + 1 - padding - scrollTop);
  // The scroll area, its viewport and its bar are children that can take clicks. Without NoFocus
  // on them, a click could take focus from the program being dictated into.
  for (QWidget* widget : {static_cast<QWidget*>(scroll_), scroll_->viewport(),
                          static_cast<QWidget*>(scroll_->verticalScrollBar())}) {
    widget->setFocusPolicy(Qt::NoFocus);
  }

  QScrollBar* bar = scroll_->verticalScrollBar();
  // True only while the bar sits at its maximum, so any scroll up clears it and reaching the end
  // again sets it.
  connect(bar, &QScrollBar::valueChanged, this,
          [this, bar](int value) { followEnd_ = value >= bar->maximum(); });
  // The range grows as the text wraps onto more lines. Jumping to the new maximum makes
  // valueChanged see the end again, which keeps following on.
  connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
    if (followEnd_) bar->setValue(maximum);
  });
  connectSource();
}

LiveTranscriptView::~LiveTranscriptView() = default;

// A card of an ultra-thin material, without the blur of what lies behind it, which X11 cannot
// give: dark enough to read on any background.
QColor LiveTranscriptView::cardColor() {
  return QColor(30, 30, 32, 214);
}

QMetaProperty LiveTranscriptView::transcriptProperty(const QObject& source) {
  const QMetaObject* meta = source.metaObject();
  int index = meta->indexOfProperty("transcript");
  // Both a property named "transcript" and a notify signal are required; a property without a
  // signal could never update the panel.
  if (index < 0 || !meta->property(index).hasNotifySignal()) {
    throw std::invalid_argument("The live panel needs a \"transcript\" property with a signal");
  }
  return meta->property(index);
}

void LiveTranscriptView::connectSource() {
  // The notify signal is known only as a QMetaMethod at run time, so the slot is looked up the
  // same way, to use the QMetaMethod form of connect.
  QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot("onTranscriptChanged()"));
  connect(&source_, transcriptProperty(source_).notifySignal(), this, slot);
  // Shows the transcript the source already has, since the signal only reports later changes.
  onTranscriptChanged();
}

void LiveTranscriptView::onTranscriptChanged() {
  text_->setTranscript(source_.property("transcript").toString());
}

QRect LiveTranscriptView::cardRect() const {
  return {shadowMargins.left(), shadowMargins.top(), cardWidth, cardHeight};
}

QRect LiveTranscriptView::cardFrame() const {
  return cardRect().translated(pos());
}

void LiveTranscriptView::moveCardTo(QPoint topLeft) {
  // Subtracts the card's offset in the window: a card wanted at (100, 200) puts the window at (76,
  // 184).
  move(topLeft - cardRect().topLeft());
}

QRegion LiveTranscriptView::opaqueShape() const {
  // Only the card, so a mask cut without a compositor drops the shadow margins.
  return roundedShape(QRectF(cardRect()), cornerRadius);
}

void LiveTranscriptView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Source mode replaces the pixels with transparent ones; SourceOver is restored so later drawing
  // blends.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.fillRect(rect(), Qt::transparent);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);

  QRectF card(cardRect());
  // Cached, and rebuilt only when the device pixel ratio changes, for example on a screen with
  // another scale. It falls 8 below the card.
  if (shadow_.isNull() || shadow_.devicePixelRatio() != devicePixelRatioF()) {
    shadow_ = roundedShadow(QRectF(rect()), card.translated(0, 8), cornerRadius,
                            QColor(0, 0, 0, 77), 20, devicePixelRatioF());
  }
  painter.drawImage(QPointF(0, 0), shadow_);

  painter.setPen(Qt::NoPen);
  painter.setBrush(cardColor());
  painter.drawRoundedRect(card, cornerRadius, cornerRadius);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(QColor(255, 255, 255, 38), 1));
  // A half-pixel inset puts the 1-pixel rim on whole pixels inside the card.
  painter.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);

  painter.setFont(indicatorFont(11, QFont::Medium));
  painter.setPen(secondaryColor());
  // Starts 14 + 6 = 20 past the padding to clear the dot's column and a gap, and is 20 narrower to
  // match.
  QRectF header(card.left() + padding + 14 + 6, card.top() + padding, cardWidth - 2 * padding - 20,
                headerHeight);
  painter.drawText(header, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("listening..."));
}

// Dragging by the background; the scroll bar keeps its own drags.
void LiveTranscriptView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return OverlayWindow::mousePressEvent(event);
  // Keeps the press point relative to the window's corner, so moves keep the window at that offset
  // under the pointer.
  dragOffset_ = event->globalPosition().toPoint() - pos();
  event->accept();
}

void LiveTranscriptView::mouseMoveEvent(QMouseEvent* event) {
  // Moves only after a left press on this window started a drag and while the left button is still
  // held.
  if (!dragOffset_ || !(event->buttons() & Qt::LeftButton)) {
    return OverlayWindow::mouseMoveEvent(event);
  }
  move(event->globalPosition().toPoint() - *dragOffset_);
  event->accept();
}

void LiveTranscriptView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) dragOffset_.reset();
  OverlayWindow::mouseReleaseEvent(event);
}

}  // namespace murmel

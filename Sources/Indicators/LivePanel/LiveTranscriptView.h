#pragma once

#include <QImage>
#include <QMetaProperty>
#include <QPoint>
#include <QRect>
#include <optional>

#include "Sources/Indicators/OverlayWindow.h"

class QScrollArea;

namespace platform {
class MainLoop;
}

namespace murmel {

class RecordingPulse;
class TranscriptText;

// The live panel's window: a dark rounded card of 420 × 180 with a soft shadow, headed by the
// pulsing red dot and "listening...", below them the transcript in a scroll area that keeps the
// newest words in view unless the user has scrolled up. It can be dragged by its background but
// never takes the focus, so the program being dictated into keeps it.
class LiveTranscriptView final : public OverlayWindow {
  Q_OBJECT

 public:
  static constexpr int cardWidth = 420;
  static constexpr int cardHeight = 180;
  // Room around the card for its shadow.
  static constexpr QMargins shadowMargins{24, 16, 24, 32};

  // `transcriptSource` publishes the text as a "transcript" property with a change signal.
  LiveTranscriptView(platform::SystemEvents& systemEvents, platform::MainLoop& loop,
                     QObject& transcriptSource);
  ~LiveTranscriptView() override;

  // The card's fill, translucent over the desktop.
  static QColor cardColor();

  // The card in Qt's global coordinates, and moving the window so that the card lies there.
  QRect cardFrame() const;
  void moveCardTo(QPoint topLeft);

  // The source's "transcript" property; throws std::invalid_argument when it has none with a
  // change signal.
  static QMetaProperty transcriptProperty(const QObject& source);

  TranscriptText& text() const { return *text_; }
  QScrollArea& scrollArea() const { return *scroll_; }
  RecordingPulse& pulse() const { return *pulse_; }
  // False once the user has scrolled up from the end, until they scroll back down.
  bool followsNewestWords() const { return followEnd_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  QRegion opaqueShape() const override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private slots:
  void onTranscriptChanged();

 private:
  void connectSource();
  QRect cardRect() const;  // in the window

  QObject& source_;
  RecordingPulse* pulse_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  TranscriptText* text_ = nullptr;
  bool followEnd_ = true;
  std::optional<QPoint> dragOffset_;
  QImage shadow_;
};

}  // namespace murmel

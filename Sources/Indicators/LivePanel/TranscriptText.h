#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include "Platform/MainLoop/TimerHandle.h"

class QTextLayout;

namespace platform {
class MainLoop;
}

namespace murmel {

// The live panel's text: the transcript, wrapped to the width, or "start speaking" dimmed while
// there is none. A change is eased in over 0.15 s: words that stay as they were keep their
// colour, the words that arrived start dimmer, but always readable, and brighten to the text's
// colour; the placeholder fades out under the first words and in over the last.
class TranscriptText final : public QWidget {
  Q_OBJECT

 public:
  static constexpr double fadeSeconds = 0.15;

  explicit TranscriptText(platform::MainLoop& loop, QWidget* parent = nullptr);
  ~TranscriptText() override;

  void setTranscript(const QString& transcript);
  // What is drawn once the fade is over, and in which colour.
  const QString& shownText() const { return current_.text; }
  QColor shownColor() const { return current_.color; }
  bool isShowingPlaceholder() const { return current_.placeholder; }
  bool isFading() const { return fadeTimer_.isActive(); }
  // Where the words that arrived with the last change begin in the shown text (its length when
  // none did), and their colour now.
  qsizetype arrivingFrom() const { return arrivingFrom_; }
  QColor arrivingColorNow() const;

  static QColor primaryColor();
  static QColor placeholderColor();
  // The colour newly arrived words start from.
  static QColor arrivingColor();

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Look {
    QString text;
    QColor color;
    bool placeholder = false;
  };
  static Look lookFor(const QString& transcript);
  double fadeShare() const;  // eased, 0 (old) to 1 (new)
  // The text wrapped to the width, its lines placed from the top.
  void layOut(QTextLayout& layout, int width) const;
  void draw(QPainter& painter, const Look& look, qsizetype arrivingFrom, double opacity) const;

  platform::MainLoop& loop_;
  Look current_;
  Look previous_;
  qsizetype arrivingFrom_ = 0;
  double fadeStart_ = 0;
  platform::TimerHandle fadeTimer_;
};

}  // namespace murmel

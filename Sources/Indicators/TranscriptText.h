#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include "Platform/MainLoop/TimerHandle.h"

namespace platform {
class MainLoop;
}

namespace murmel {

// The live panel's text: the transcript, wrapped to the width, or "start speaking" dimmed while
// there is none. A change cross-fades from the old text to the new one over 0.15 s.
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

  static QColor primaryColor();
  static QColor placeholderColor();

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
  int textHeight(const QString& text, int width) const;

  platform::MainLoop& loop_;
  Look current_;
  Look previous_;
  double fadeStart_ = 0;
  platform::TimerHandle fadeTimer_;
};

}  // namespace murmel

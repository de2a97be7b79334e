#pragma once

#include <QString>

#include "Sources/Indicators/OverlayWindow.h"
#include "Sources/Indicators/SystemSymbol.h"

namespace murmel {

// A short message in the recording bubble's place, for a dictation that did not start: the
// bubble's dark disc with its microphone, dimmed, drawn out into a pill that holds the text.
// Its width follows the text, up to a limit beyond which the text is cut with an ellipsis.
class NoticeWindow final : public OverlayWindow {
  Q_OBJECT

 public:
  static constexpr int pillHeight = 32;  // the bubble's disc
  static constexpr int maximumWidth = 640;

  explicit NoticeWindow(platform::SystemEvents& systemEvents);

  QString text() const { return text_; }
  // Takes the text and the width it needs.
  void setText(const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;
  QRegion opaqueShape() const override;

 private:
  QRectF textRect() const;

  QString text_;
  SystemSymbol microphone_{QStringLiteral("mic.fill")};
};

}  // namespace murmel

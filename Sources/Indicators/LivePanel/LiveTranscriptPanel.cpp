/*
 * Owns the live transcript window and decides where it stands. The view is built by the first
 * show() and placed at once. A screensChanged signal only sets a flag, and the next show() places
 * the view again. Without that flag, later shows keep the position the user dragged it to.
 */
#include "Sources/Indicators/LivePanel/LiveTranscriptPanel.h"

#include "Platform/Desktop/Screens/Screens.h"
#include "Sources/Indicators/LivePanel/LiveTranscriptView.h"
#include "Sources/Indicators/ScreenArea.h"

namespace murmel {

LiveTranscriptPanel::LiveTranscriptPanel(Facilities facilities, QObject* parent)
    : QObject(parent), facilities_(facilities) {
  // Called only for its check, so a source without a notifying "transcript" property throws here,
  // before any window exists.
  LiveTranscriptView::transcriptProperty(facilities_.transcriptSource);
  connect(&facilities_.screens, &platform::Screens::screensChanged, this,
          [this] { screensChanged_ = true; });
}

LiveTranscriptPanel::~LiveTranscriptPanel() = default;

void LiveTranscriptPanel::show() {
  if (!view_) {
    view_ = std::make_unique<LiveTranscriptView>(facilities_.systemEvents, facilities_.loop,
                                                 facilities_.transcriptSource);
    place();
  } else if (screensChanged_) {
    place();
  }
  screensChanged_ = false;
  view_->show();
}

void LiveTranscriptPanel::hide() {
  if (view_) view_->hide();
}

// Centred, 60 above the bottom of the main screen's visible area.
void LiveTranscriptPanel::place() {
  std::optional<platform::ScreenInfo> main = facilities_.screens.mainScreen();
  // With no main screen the view keeps its current position.
  if (!main) return;
  platform::ScreenCoordinates flip = screenCoordinates(facilities_.screens);
  QRectF visible = flip.toYUp(QRectF(main->availableGeometry));
  // In the y-up rectangle, top() is the screen's lower edge, so the card's lower edge sits
  // bottomMargin above it; toQt turns the card back into Qt's y-down coordinates.
  QRectF card(visible.left() + (visible.width() - LiveTranscriptView::cardWidth) / 2,
              visible.top() + bottomMargin, LiveTranscriptView::cardWidth,
              LiveTranscriptView::cardHeight);
  view_->moveCardTo(flip.toQt(card).topLeft().toPoint());
}

}  // namespace murmel

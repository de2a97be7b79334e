/*
 * Drives the dictation's indicator windows on the main thread. Each window is created on demand in
 * a unique_ptr and destroyed when hidden, so a null pointer means nothing is shown. The bubble is
 * placed once, at the caret or the pointer, with positions converted between y-up and Qt
 * coordinates. Microphone levels reach `animation_` through updateAudioLevel, and a 60 Hz
 * main-loop timer pushes the arc or ring to the bubble. The busy stage either turns the bubble
 * into a spinner or swaps it for a pill. Notices and confetti close themselves through loop
 * timers, which the destructor cancels.
 */
#include "Sources/Indicators/CursorManager.h"

#include <QCursor>
#include <algorithm>

#include "Platform/Desktop/Logging/ConsoleLog.h"
#include "Platform/Desktop/Screens/Screens.h"
#include "Platform/MainLoop/MainLoop.h"
#include "Sources/Indicators/Bubble/BubblePlacement.h"
#include "Sources/Indicators/Bubble/HoldCountdownWindow.h"
#include "Sources/Indicators/Bubble/NoticeWindow.h"
#include "Sources/Indicators/Bubble/ProcessingPillWindow.h"
#include "Sources/Indicators/Bubble/RecordingBubbleWindow.h"
#include "Sources/Indicators/Confetti/ConfettiWindow.h"
#include "Sources/Indicators/ScreenArea.h"

namespace murmel {

namespace {

QString pointText(QPointF point) {
  return QStringLiteral("(%1, %2)")
      .arg(QString::number(point.x(), 'f', 1), QString::number(point.y(), 'f', 1));
}

QString boolText(bool value) {
  return value ? QStringLiteral("true") : QStringLiteral("false");
}

}  // namespace

CursorManager::CursorManager(Facilities facilities, QObject* parent)
    : QObject(parent), facilities_(std::move(facilities)) {
  // A Facilities given with an empty pointerPosition would leave placement calling an empty
  // function, so the system cursor fills the gap.
  if (!facilities_.pointerPosition) facilities_.pointerPosition = systemPointerPosition;
}

CursorManager::~CursorManager() {
  // These timers' callbacks capture `this`; cancelling them stops any of them from reaching a
  // destroyed manager. The windows themselves go with their unique_ptrs.
  animationTimer_.cancel();
  noticeTimer_.cancel();
  for (Confetti& confetti : confetti_) confetti.closeTimer.cancel();
}

QPoint CursorManager::systemPointerPosition() {
  return QCursor::pos();
}

void CursorManager::setVoiceVisualizationEnabled(bool enabled) {
  if (enabled == voiceVisualizationEnabled_) return;
  voiceVisualizationEnabled_ = enabled;
  emit voiceVisualizationEnabledChanged(enabled);
}

void CursorManager::setVoiceVisualizationStyle(VoiceVisualizationStyle style) {
  if (style == voiceVisualizationStyle_) return;
  voiceVisualizationStyle_ = style;
  emit voiceVisualizationStyleChanged(style);
}

// These raw pointers stay valid only until closeConfetti erases their entry, after
// confettiSeconds.
std::vector<ConfettiWindow*> CursorManager::confettiWindows() const {
  std::vector<ConfettiWindow*> windows;
  for (const Confetti& confetti : confetti_) windows.push_back(confetti.window.get());
  return windows;
}

// ---- The recording bubble

std::unique_ptr<RecordingBubbleWindow> CursorManager::makeBubbleWindow() {
  return std::make_unique<RecordingBubbleWindow>(facilities_.systemEvents, facilities_.loop);
}

void CursorManager::showRecordingIndicator() {
  // Without this guard, a second call would replace the bubble and restart its animation.
  if (showingRecording_) return;
  showingRecording_ = true;
  // A notice stands in the bubble's place, so it is removed before the bubble comes up there.
  hideNotice();
  bubble_ = makeBubbleWindow();
  // The layer is chosen before the window is shown; the timer starts only after show(), and
  // startAnimation also clears the level history.
  if (voiceVisualizationEnabled_) setUpVisualisation();
  placeBubble(*bubble_);
  bubble_->show();
  if (voiceVisualizationEnabled_) startAnimation();
  platform::ConsoleLog::out(
      QStringLiteral("🎤 Recording indicator ON (viz: %1, style: %2)")
          .arg(boolText(voiceVisualizationEnabled_), label(voiceVisualizationStyle_))
          .toStdString());
}

// The arc or the ring, as the style is when the bubble comes up; a later change of style does
// not swap them.
void CursorManager::setUpVisualisation() {
  switch (voiceVisualizationStyle_) {
    case VoiceVisualizationStyle::arc:
      layer_ = Layer::arc;
      bubble_->showArc({.angleDegrees = 0, .strokeEnd = 0.02, .opacity = 0.15, .shadowRadius = 3});
      break;
    case VoiceVisualizationStyle::ring:
      layer_ = Layer::ring;
      bubble_->showRing({.opacity = 0, .lineWidth = 2.0, .shadowRadius = 0});
      break;
    case VoiceVisualizationStyle::trackpadVignette:
      layer_ = Layer::none;
      break;
  }
}

// Caret and pointer both end up in y-up coordinates, the same system screenAreas uses, before
// BubblePlacement decides between them.
BubblePlacement CursorManager::placementNow(std::optional<QPointF>& caret) const {
  const platform::Screens& screens = facilities_.screens;
  platform::ScreenCoordinates flip = screenCoordinates(screens);
  // An empty caretPosition function counts as no caret found.
  caret = facilities_.caretPosition ? facilities_.caretPosition() : std::nullopt;
  QPointF pointer = flip.toYUp(QPointF(facilities_.pointerPosition()));
  return BubblePlacement::place(caret, pointer, screenAreas(screens));
}

void CursorManager::placeBubble(RecordingBubbleWindow& window) {
  platform::ScreenCoordinates flip = screenCoordinates(facilities_.screens);
  std::optional<QPointF> caret;
  BubblePlacement placement = placementNow(caret);
  if (placement.anchor == BubblePlacement::Anchor::caret) {
    platform::ConsoleLog::out(
        QStringLiteral("📍 Indicator at text caret: %1").arg(pointText(*caret)).toStdString());
  } else {
    platform::ConsoleLog::out("📍 Indicator at mouse (caret not found)");
  }
  // The frame is a windowSize square with a y-up origin. Flipping the whole rectangle, and not
  // only its origin, turns its upper edge into Qt's top-left corner.
  QRectF frame(placement.windowOrigin(),
               QSizeF(BubblePlacement::windowSize, BubblePlacement::windowSize));
  window.move(flip.toQt(frame).topLeft().toPoint());
}

void CursorManager::startAnimation() {
  animation_.reset();
  animationTimer_.cancel();
  animationTimer_ = facilities_.loop.every(animationInterval, [this] { tick(); });
}

// The style is read on every tick, but `layer_` was fixed when the bubble was shown. After a
// switch to a style whose layer is not the one shown, tickArc and tickRing return early, and the
// shown layer gets no further updates.
void CursorManager::tick() {
  switch (voiceVisualizationStyle_) {
    case VoiceVisualizationStyle::arc:
      tickArc();
      break;
    case VoiceVisualizationStyle::ring:
      tickRing();
      break;
    case VoiceVisualizationStyle::trackpadVignette:
      break;
  }
}

void CursorManager::tickArc() {
  if (layer_ != Layer::arc || !bubble_) return;
  bubble_->showArc(animation_.tickArc());
}

void CursorManager::tickRing() {
  if (layer_ != Layer::ring || !bubble_) return;
  bubble_->showRing(animation_.ring());
}

void CursorManager::stopAnimation() {
  animationTimer_.cancel();
  // Resetting to a default handle marks that no timer is running. Clearing `layer_` makes
  // updateAudioLevel drop further levels.
  animationTimer_ = {};
  layer_ = Layer::none;
  if (bubble_) bubble_->clearVisualisation();
  animation_.reset();
}

void CursorManager::updateAudioLevel(float level) {
  // Levels are dropped while no arc or ring is shown: with visualisation disabled, with the
  // trackpad vignette, or after stopAnimation.
  if (!showingRecording_ || layer_ == Layer::none) return;
  animation_.addLevel(level);
}

void CursorManager::hideRecordingIndicator() {
  // This also works with no bubble: stopAnimation checks `bubble_`, and resetting an empty pointer
  // does nothing.
  showingRecording_ = false;
  stopAnimation();
  if (bubble_) bubble_->hide();
  bubble_.reset();
}

// ---- Busy indicators

void CursorManager::showBusyCursor(ProcessingIndicatorStyle style) {
  // The mark is set for both styles, so hideBusyCursor cleans up whichever style was used.
  showingBusyCursor_ = true;
  switch (style) {
    case ProcessingIndicatorStyle::cursorSpinner:
      swapToSpinner();
      break;
    case ProcessingIndicatorStyle::floatingPill:
      // For the pill style the bubble, with its visualisation, is removed entirely.
      hideRecordingIndicator();
      showPill();
      break;
  }
  platform::ConsoleLog::out(
      QStringLiteral("🔄 Processing indicator ON (%1)").arg(label(style)).toStdString());
}

// The spinner takes the microphone's place in the bubble, which does not move; with no bubble
// (a dictation from the touchpad) one comes up at the caret or the pointer.
void CursorManager::swapToSpinner() {
  // The arc or ring is cleared before the content changes. An existing bubble keeps its position;
  // only a new one is placed.
  stopAnimation();
  if (bubble_) {
    bubble_->setContent(RecordingBubbleWindow::Content::spinner);
    return;
  }
  bubble_ = makeBubbleWindow();
  bubble_->setContent(RecordingBubbleWindow::Content::spinner);
  placeBubble(*bubble_);
  bubble_->show();
}

void CursorManager::hideBusyCursor() {
  // With the mark unset, only a leftover recording bubble is removed, and no log line is written.
  if (!showingBusyCursor_) {
    // A recording bubble whose dictation never reached the busy stage must not stay behind.
    if (bubble_) hideRecordingIndicator();
    return;
  }
  showingBusyCursor_ = false;
  hideRecordingIndicator();
  hidePill();
  platform::ConsoleLog::out("✅ Processing indicator OFF");
}

void CursorManager::forceRestore() {
  // Both marks are cleared first. The second stopAnimation inside hideRecordingIndicator has
  // nothing left to do.
  showingBusyCursor_ = false;
  showingRecording_ = false;
  stopAnimation();
  hideRecordingIndicator();
  hidePill();
  hideNotice();
}

void CursorManager::showPill() {
  // The pill window is reused across shows and is moved again on each one.
  if (!pill_) {
    pill_ = std::make_unique<ProcessingPillWindow>(facilities_.systemEvents, facilities_.loop);
  }
  // Qt coordinates are used directly here, with no flip. With no main screen the pill keeps its
  // earlier or default position. Example: available x 0, width 1920, pill width 200 gives x = 860.
  if (std::optional<platform::ScreenInfo> main = facilities_.screens.mainScreen()) {
    QRect visible = main->availableGeometry;
    pill_->move(visible.x() + (visible.width() - pill_->width()) / 2,
                visible.y() + ProcessingPillWindow::topMargin);
  }
  pill_->show();
}

void CursorManager::hidePill() {
  if (pill_) pill_->hide();
  pill_.reset();
}

// ---- Notice

void CursorManager::showNotice(const QString& text) {
  // One notice window is reused for each new text, and its size is read only after setText.
  if (!notice_) notice_ = std::make_unique<NoticeWindow>(facilities_.systemEvents);
  notice_->setText(text);
  std::optional<QPointF> caret;
  BubblePlacement placement = placementNow(caret);
  const platform::Screens& screens = facilities_.screens;
  QRectF frame = placement.noticeFrame(QSizeF(notice_->size()), screenAreas(screens));
  notice_->move(screenCoordinates(screens).toQt(frame).topLeft().toPoint());
  notice_->show();
  // Cancelling the pending timer restarts the full noticeSeconds count for each new notice.
  noticeTimer_.cancel();
  noticeTimer_ = facilities_.loop.after(noticeSeconds, [this] { hideNotice(); });
}

void CursorManager::hideNotice() {
  noticeTimer_.cancel();
  noticeTimer_ = {};
  if (notice_) notice_->hide();
  notice_.reset();
}

// ---- Hold countdown

void CursorManager::showHoldProgress(double progress) {
  // A hold creates the window once; every later call only updates its progress.
  if (!countdown_) createCountdownWindow();
  countdown_->setProgress(progress);
}

// Near the lower-left corner of the screen under the pointer (of its whole frame, so it may lie
// under a panel of the desktop).
void CursorManager::createCountdownWindow() {
  const platform::Screens& screens = facilities_.screens;
  platform::ScreenCoordinates flip = screenCoordinates(screens);
  QList<ScreenArea> areas = screenAreas(screens);
  // The pointer is flipped to y-up so it can be tested against the screen areas. Outside all of
  // them the first screen is used; with no screens the frame is empty.
  QPointF pointer = flip.toYUp(QPointF(facilities_.pointerPosition()));
  auto holder = std::find_if(areas.begin(), areas.end(),
                             [&](const ScreenArea& area) { return area.contains(pointer); });
  QRectF screen = holder != areas.end() ? holder->frame
                  : areas.isEmpty()     ? QRectF()
                                        : areas.first().frame;
  constexpr double size = HoldCountdownWindow::windowSize;
  // In y-up coordinates a rectangle's top() is its lowest edge. So the window's lower-left corner
  // sits 55 units right of and above the screen's lower-left corner.
  QRectF frame(screen.left() + 55, screen.top() + 55, size, size);

  countdown_ = std::make_unique<HoldCountdownWindow>(facilities_.systemEvents);
  countdown_->move(flip.toQt(frame).topLeft().toPoint());
  countdown_->show();
}

void CursorManager::hideHoldCountdown() {
  if (countdown_) countdown_->hide();
  countdown_.reset();
}

// ---- Confetti

void CursorManager::showConfetti() {
  // Each screen gets its own window and its own close timer; the screen's index picks that
  // window's emitter seeds.
  hideHoldCountdown();
  QList<platform::ScreenInfo> screens = facilities_.screens.screens();
  if (screens.isEmpty()) return;
  for (int index = 0; index < screens.size(); ++index) {
    auto window = std::make_unique<ConfettiWindow>(facilities_.systemEvents, facilities_.loop,
                                                   screens[index].geometry, index);
    window->show();
    // The callback captures the window's pointer rather than an index, because entries shift as
    // earlier confetti is erased.
    ConfettiWindow* shown = window.get();
    platform::TimerHandle close =
        facilities_.loop.after(confettiSeconds, [this, shown] { closeConfetti(shown); });
    confetti_.push_back({.window = std::move(window), .closeTimer = close});
  }
  platform::ConsoleLog::out(
      QStringLiteral("🎉 Confetti on %1 display(s)!").arg(screens.size()).toStdString());
}

void CursorManager::closeConfetti(ConfettiWindow* window) {
  auto found = std::find_if(confetti_.begin(), confetti_.end(), [&](const Confetti& confetti) {
    return confetti.window.get() == window;
  });
  // A pointer that is no longer listed is ignored. Erasing the entry destroys the window after
  // hiding it.
  if (found == confetti_.end()) return;
  found->window->hide();
  confetti_.erase(found);
}

}  // namespace murmel

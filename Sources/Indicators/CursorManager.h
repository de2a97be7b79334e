#pragma once

#include <QObject>
#include <QPoint>
#include <QPointF>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/MainLoop/TimerHandle.h"
#include "Sources/Indicators/Bubble/BubbleAnimation.h"
#include "Sources/Indicators/Bubble/BubblePlacement.h"
#include "Sources/Settings/ProcessingIndicatorStyle.h"
#include "Sources/Settings/VoiceVisualizationStyle.h"

namespace platform {
class MainLoop;
class Screens;
class SystemEvents;
}  // namespace platform

namespace murmel {

class ConfettiWindow;
class HoldCountdownWindow;
class NoticeWindow;
class ProcessingPillWindow;
class RecordingBubbleWindow;

// The text caret's bottom-left corner in y-up coordinates (origin at the bottom-left corner of
// the main screen), or nothing when no caret is found. The paste's caret lookup gives it.
using CaretSource = std::function<std::optional<QPointF>()>;
// The pointer in Qt's global coordinates.
using PointerSource = std::function<QPoint()>;

// The on-screen indicators of a dictation: the recording bubble at the text caret (else at the
// pointer) with its golden arc or ring following the microphone level, the busy spinner that
// takes the microphone's place while the speech is transcribed, the hold countdown of the
// dictation key, the confetti of a five-second hold, and a short notice in the bubble's place
// when a dictation does not start. Lives on the main thread; every animation runs on the main
// loop's clock.
class CursorManager final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool voiceVisualizationEnabled READ voiceVisualizationEnabled WRITE
                 setVoiceVisualizationEnabled NOTIFY voiceVisualizationEnabledChanged)
  Q_PROPERTY(murmel::VoiceVisualizationStyle voiceVisualizationStyle READ voiceVisualizationStyle
                 WRITE setVoiceVisualizationStyle NOTIFY voiceVisualizationStyleChanged)

 public:
  struct Facilities {
    platform::MainLoop& loop;
    const platform::Screens& screens;
    platform::SystemEvents& systemEvents;
    CaretSource caretPosition;
    PointerSource pointerPosition = systemPointerPosition;
  };

  static constexpr double animationInterval = 1.0 / 60;
  static constexpr double confettiSeconds = 7;
  static constexpr double noticeSeconds = 3.5;

  explicit CursorManager(Facilities facilities, QObject* parent = nullptr);
  ~CursorManager() override;
  Q_DISABLE_COPY_MOVE(CursorManager)

  bool isShowingBusyCursor() const { return showingBusyCursor_; }
  bool isShowingRecording() const { return showingRecording_; }

  bool voiceVisualizationEnabled() const { return voiceVisualizationEnabled_; }
  void setVoiceVisualizationEnabled(bool enabled);
  // Takes effect at the next animation tick; the bubble's arc or ring is chosen when it is shown.
  VoiceVisualizationStyle voiceVisualizationStyle() const { return voiceVisualizationStyle_; }
  void setVoiceVisualizationStyle(VoiceVisualizationStyle style);

  // Shows the bubble with its visualisation; nothing while it is shown.
  void showRecordingIndicator();
  // One audio buffer's root-mean-square level; dropped while no arc or ring is shown.
  void updateAudioLevel(float level);
  // Removes the bubble, its visualisation and its spinner (also for a start that failed).
  void hideRecordingIndicator();

  void showBusyCursor(ProcessingIndicatorStyle style = ProcessingIndicatorStyle::cursorSpinner);
  // Ends the busy indicator and removes the bubble; without a busy indicator it still removes a
  // recording bubble, so none is left on screen.
  void hideBusyCursor();
  // Clears both marks and removes the bubble and the pill; leaves the countdown and confetti.
  void forceRestore();

  // Hold progress from 0 to 1: creates the countdown when there is none and updates it.
  void showHoldProgress(double progress);
  void hideHoldCountdown();
  // Removes the countdown and throws confetti on every screen.
  void showConfetti();

  // The message in the bubble's place (at the caret, else the pointer) for noticeSeconds; a new
  // one takes the place of one still shown. A recording bubble that comes up removes it.
  void showNotice(const QString& text);
  void hideNotice();

  // What is on screen now (for tests and screenshots).
  RecordingBubbleWindow* bubbleWindow() const { return bubble_.get(); }
  ProcessingPillWindow* pillWindow() const { return pill_.get(); }
  HoldCountdownWindow* countdownWindow() const { return countdown_.get(); }
  NoticeWindow* noticeWindow() const { return notice_.get(); }
  std::vector<ConfettiWindow*> confettiWindows() const;
  const BubbleAnimation& animation() const { return animation_; }

  static QPoint systemPointerPosition();

 signals:
  void voiceVisualizationEnabledChanged(bool enabled);
  void voiceVisualizationStyleChanged(murmel::VoiceVisualizationStyle style);

 private:
  enum class Layer { none, arc, ring };

  std::unique_ptr<RecordingBubbleWindow> makeBubbleWindow();
  void setUpVisualisation();
  void startAnimation();
  void stopAnimation();
  void tick();
  void tickArc();
  void tickRing();
  void swapToSpinner();
  // Where the bubble goes now; `caret` is the caret found, if any.
  BubblePlacement placementNow(std::optional<QPointF>& caret) const;
  void placeBubble(RecordingBubbleWindow& window);
  void showPill();
  void hidePill();
  void createCountdownWindow();
  void closeConfetti(ConfettiWindow* window);

  Facilities facilities_;
  bool showingBusyCursor_ = false;
  bool showingRecording_ = false;
  bool voiceVisualizationEnabled_ = true;
  VoiceVisualizationStyle voiceVisualizationStyle_ = VoiceVisualizationStyle::arc;

  std::unique_ptr<RecordingBubbleWindow> bubble_;
  Layer layer_ = Layer::none;
  BubbleAnimation animation_;
  platform::TimerHandle animationTimer_;

  std::unique_ptr<ProcessingPillWindow> pill_;
  std::unique_ptr<HoldCountdownWindow> countdown_;
  std::unique_ptr<NoticeWindow> notice_;
  platform::TimerHandle noticeTimer_;

  struct Confetti {
    std::unique_ptr<ConfettiWindow> window;
    platform::TimerHandle closeTimer;
  };
  std::vector<Confetti> confetti_;
};

}  // namespace murmel

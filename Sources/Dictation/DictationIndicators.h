#pragma once

#include <QString>

#include "Sources/Settings/ProcessingIndicatorStyle.h"
#include "Sources/Settings/VoiceVisualizationStyle.h"

namespace murmel {

// What the dictation flow and the launch ask of the on-screen indicators.
class DictationIndicators {
 public:
  virtual ~DictationIndicators() = default;

  virtual void setVoiceVisualizationEnabled(bool enabled) = 0;
  virtual void setVoiceVisualizationStyle(VoiceVisualizationStyle style) = 0;

  // The bubble at the text caret, with its visualisation.
  virtual void showRecordingIndicator() = 0;
  // Removes the bubble of a start that failed.
  virtual void hideRecordingIndicator() = 0;
  virtual void showBusyCursor(ProcessingIndicatorStyle style) = 0;
  // Ends the busy indicator and removes the bubble.
  virtual void hideBusyCursor() = 0;
  // Removes every indicator and clears their state, without a line.
  virtual void forceRestore() = 0;

  virtual void showHoldProgress(double progress) = 0;
  virtual void hideHoldCountdown() = 0;
  virtual void showConfetti() = 0;

  // A short message in the bubble's place, for a dictation that could not start; it goes by
  // itself and takes no focus.
  virtual void showNotice(const QString& text) = 0;
};

// The floating panel with the live transcript.
class TranscriptPanel {
 public:
  virtual ~TranscriptPanel() = default;
  virtual void show() = 0;
  virtual void hide() = 0;
};

}  // namespace murmel

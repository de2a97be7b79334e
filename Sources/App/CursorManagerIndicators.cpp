/*
 * Forwards each indicator call and each captured audio level to the CursorManager it was given,
 * unchanged. The adapter keeps no state of its own, so what is drawn, and when, is decided by the
 * CursorManager. The dictation flow and the recognizer's level output therefore drive the same
 * cursor and bubble.
 */
#include "Sources/App/CursorManagerIndicators.h"

#include "Sources/Indicators/CursorManager.h"

namespace murmel {

void CursorManagerIndicators::setVoiceVisualizationEnabled(bool enabled) {
  cursor_.setVoiceVisualizationEnabled(enabled);
}

void CursorManagerIndicators::setVoiceVisualizationStyle(VoiceVisualizationStyle style) {
  cursor_.setVoiceVisualizationStyle(style);
}

void CursorManagerIndicators::showRecordingIndicator() {
  cursor_.showRecordingIndicator();
}

void CursorManagerIndicators::hideRecordingIndicator() {
  cursor_.hideRecordingIndicator();
}

void CursorManagerIndicators::showBusyCursor(ProcessingIndicatorStyle style) {
  cursor_.showBusyCursor(style);
}

void CursorManagerIndicators::hideBusyCursor() {
  cursor_.hideBusyCursor();
}

void CursorManagerIndicators::forceRestore() {
  cursor_.forceRestore();
}

void CursorManagerIndicators::showHoldProgress(double progress) {
  cursor_.showHoldProgress(progress);
}

void CursorManagerIndicators::hideHoldCountdown() {
  cursor_.hideHoldCountdown();
}

void CursorManagerIndicators::showConfetti() {
  cursor_.showConfetti();
}

void CursorManagerIndicators::showNotice(const QString& text) {
  cursor_.showNotice(text);
}

// This is reached through the AudioLevelSink side, from captured levels rather than from the
// dictation flow.
void CursorManagerIndicators::updateAudioLevel(float level) {
  cursor_.updateAudioLevel(level);
}

}  // namespace murmel

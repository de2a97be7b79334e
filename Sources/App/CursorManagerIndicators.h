/*
 * Declares one adapter that serves two interfaces, the dictation flow's indicators and the
 * recognizer's level sink, so both reach a single CursorManager.
 */
#pragma once

#include "Sources/Dictation/DictationIndicators.h"
#include "Sources/Recognition/AudioLevelSink.h"

namespace murmel {

class CursorManager;

// The on-screen indicators as the dictation flow uses them, and the captured levels the bubble
// animates.
class CursorManagerIndicators final : public DictationIndicators, public AudioLevelSink {
 public:
  explicit CursorManagerIndicators(CursorManager& cursor) : cursor_(cursor) {}

  void setVoiceVisualizationEnabled(bool enabled) override;
  void setVoiceVisualizationStyle(VoiceVisualizationStyle style) override;
  void showRecordingIndicator() override;
  void hideRecordingIndicator() override;
  void showBusyCursor(ProcessingIndicatorStyle style) override;
  void hideBusyCursor() override;
  void forceRestore() override;
  void showHoldProgress(double progress) override;
  void hideHoldCountdown() override;
  void showConfetti() override;
  void showNotice(const QString& text) override;
  void updateAudioLevel(float level) override;

 private:
  // This is a reference and is not owned, so the CursorManager must outlive this adapter, because
  // every call goes through it.
  CursorManager& cursor_;
};

}  // namespace murmel

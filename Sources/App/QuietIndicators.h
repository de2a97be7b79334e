#pragma once

#include "Sources/Dictation/DictationIndicators.h"
#include "Sources/Dictation/TouchpadTrigger.h"
#include "Sources/Recognition/AudioLevelSink.h"

namespace murmel {

// Stand-ins for the on-screen indicators, the live panel and the touchpad gesture while a
// build has none of them: the dictation runs the same, with nothing drawn and no gesture.
class QuietIndicators final : public DictationIndicators,
                              public TranscriptPanel,
                              public AudioLevelSink {
 public:
  void setVoiceVisualizationEnabled(bool) override {}
  void setVoiceVisualizationStyle(VoiceVisualizationStyle) override {}
  void showRecordingIndicator() override {}
  void hideRecordingIndicator() override {}
  void showBusyCursor(ProcessingIndicatorStyle) override {}
  void hideBusyCursor() override {}
  void forceRestore() override {}
  void showHoldProgress(double) override {}
  void hideHoldCountdown() override {}
  void showConfetti() override {}
  void show() override {}
  void hide() override {}
  void updateAudioLevel(float) override {}
};

class NoTouchpad final : public TouchpadTrigger {
 public:
  void start() override {}
  void finishVignetteFade() override {}
  void dictationEndedElsewhere() override {}
};

}  // namespace murmel

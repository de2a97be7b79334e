#pragma once

#include "Sources/Dictation/DictationIndicators.h"

namespace murmel {

class LiveTranscriptPanel;

// The live transcript panel as the dictation flow uses it.
class LiveTranscriptPanelAdapter final : public TranscriptPanel {
 public:
  explicit LiveTranscriptPanelAdapter(LiveTranscriptPanel& panel) : panel_(panel) {}
  void show() override;
  void hide() override;

 private:
  LiveTranscriptPanel& panel_;
};

}  // namespace murmel

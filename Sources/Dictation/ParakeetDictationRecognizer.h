#pragma once

#include <QString>
#include <cstdint>

#include "Sources/Dictation/DictationRecognizer.h"

namespace murmel {

class ParakeetSpeechRecognizer;

// The application's recognizer as the dictation flow sees it. Its stop also says which text this
// recording produced, which the transcript alone cannot say once a dictation started during the
// stop has emptied it.
class ParakeetDictationRecognizer final : public DictationRecognizer {
 public:
  explicit ParakeetDictationRecognizer(ParakeetSpeechRecognizer& recognizer)
      : recognizer_(recognizer) {}

  bool isRecording() const override;
  QString transcript() const override;
  void setLiveTranscription(bool live) override;
  platform::Task<> ensureModelLoaded() override;
  platform::Task<> startRecording(bool murmel) override;
  platform::Task<> startRecordingNow(bool murmel) override;
  platform::Task<QString> stopRecording() override;
  void clearTranscript() override;

 private:
  ParakeetSpeechRecognizer& recognizer_;
  // Whether the recording started last is a live one; a stop's text is read by its mode.
  bool recordingIsLive_ = false;
  uint64_t clears_ = 0;
};

}  // namespace murmel

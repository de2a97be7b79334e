#pragma once

#include <QString>

#include "Sources/Dictation/DictationRecognizer.h"

namespace murmel {

class ParakeetSpeechRecognizer;

// The application's recognizer as the dictation flow sees it.
class ParakeetDictationRecognizer final : public DictationRecognizer {
 public:
  explicit ParakeetDictationRecognizer(ParakeetSpeechRecognizer& recognizer)
      : recognizer_(recognizer) {}

  bool isRecording() const override;
  QString transcript() const override;
  void setLiveTranscription(bool live) override;
  platform::Task<> ensureModelLoaded() override;
  platform::Task<> startRecording(bool lowercase) override;
  platform::Task<> startRecordingNow(bool lowercase) override;
  platform::Task<QString> stopRecording() override;
  void clearTranscript() override;

 private:
  ParakeetSpeechRecognizer& recognizer_;
};

}  // namespace murmel

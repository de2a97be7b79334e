/*
 * Declares the adapter between the dictation flow's recognizer interface and the application's
 * speech recognizer and model manager.
 */
#pragma once

#include <QString>

#include "Sources/Dictation/DictationRecognizer.h"

namespace murmel {

class ModelManager;
class ParakeetSpeechRecognizer;

// The application's recognizer as the dictation flow sees it, with where its model stands.
class ParakeetDictationRecognizer final : public DictationRecognizer {
 public:
  // Both objects are held by reference and must outlive the adapter; the model manager is only
  // read.
  ParakeetDictationRecognizer(ParakeetSpeechRecognizer& recognizer, const ModelManager& models)
      : recognizer_(recognizer), models_(models) {}

  bool isRecording() const override;
  QString transcript() const override;
  QString errorMessage() const override;
  ModelReadiness modelReadiness() const override;
  void setLiveTranscription(bool live) override;
  platform::Task<> ensureModelLoaded() override;
  platform::Task<> startRecording(bool lowercase) override;
  platform::Task<> startRecordingNow(bool lowercase) override;
  platform::Task<QString> stopRecording() override;
  void clearTranscript() override;

 private:
  ParakeetSpeechRecognizer& recognizer_;
  const ModelManager& models_;
};

}  // namespace murmel

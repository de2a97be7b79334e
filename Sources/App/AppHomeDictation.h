#pragma once

#include "Sources/Windows/HomeDictation.h"

namespace murmel {

class AppState;
class ModelManager;
class ParakeetSpeechRecognizer;

// The home page's view of the running program: the recognizer, the model's state and the
// application state, with a stop during a dictation of the key or the touchpad handed to the
// application's stop flow.
class AppHomeDictation final : public HomeDictation {
  Q_OBJECT

 public:
  AppHomeDictation(AppState& app, ParakeetSpeechRecognizer& recognizer, ModelManager& models,
                   QObject* parent = nullptr);

  QString transcript() const override;
  QString errorMessage() const override;
  bool isRecording() const override;
  ModelState modelState() const override;
  bool restoreClipboard() const override;
  bool isDictationRunning() const override;

  platform::Task<> startRecording(bool lowercase) override;
  platform::Task<> stopRecording() override;
  platform::Task<> stopDictation() override;
  void clearTranscript() override;
  void toggleClipboardRestore() override;

 private:
  AppState& app_;
  ParakeetSpeechRecognizer& recognizer_;
  ModelManager& models_;
};

}  // namespace murmel

#pragma once

#include "Sources/Windows/Home/HomeDictation.h"

namespace murmel {

class AppState;
class ModelManager;
class ParakeetSpeechRecognizer;
class Settings;

// The home page's view of the running program: the recognizer, the model's state, the settings
// and the dictation flow, with a stop during a dictation of the key or the touchpad handed to the
// flow's stop.
class AppHomeDictation final : public HomeDictation {
  Q_OBJECT

 public:
  struct Objects {
    Settings& settings;
    AppState& appState;
    ParakeetSpeechRecognizer& recognizer;
    ModelManager& models;
  };

  explicit AppHomeDictation(Objects objects, QObject* parent = nullptr);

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
  Settings& settings_;
  AppState& appState_;
  ParakeetSpeechRecognizer& recognizer_;
  ModelManager& models_;
};

}  // namespace murmel

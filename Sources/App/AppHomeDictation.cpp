#include "Sources/App/AppHomeDictation.h"

#include "Sources/Dictation/AppState.h"
#include "Sources/Recognition/ModelManager.h"
#include "Sources/Recognition/ParakeetSpeechRecognizer.h"

namespace murmel {

AppHomeDictation::AppHomeDictation(AppState& app, ParakeetSpeechRecognizer& recognizer,
                                   ModelManager& models, QObject* parent)
    : HomeDictation(parent), app_(app), recognizer_(recognizer), models_(models) {
  connect(&recognizer_, &ParakeetSpeechRecognizer::transcriptChanged, this,
          &HomeDictation::transcriptChanged);
  connect(&recognizer_, &ParakeetSpeechRecognizer::errorMessageChanged, this,
          &HomeDictation::errorMessageChanged);
  connect(&recognizer_, &ParakeetSpeechRecognizer::isRecordingChanged, this,
          &HomeDictation::isRecordingChanged);
  connect(&models_, &ModelManager::modelStateChanged, this, &HomeDictation::modelStateChanged);
  connect(&app_, &AppState::restoreClipboardChanged, this, &HomeDictation::restoreClipboardChanged);
}

QString AppHomeDictation::transcript() const {
  return recognizer_.transcript();
}

QString AppHomeDictation::errorMessage() const {
  return recognizer_.errorMessage();
}

bool AppHomeDictation::isRecording() const {
  return recognizer_.isRecording();
}

ModelState AppHomeDictation::modelState() const {
  return models_.modelState();
}

bool AppHomeDictation::restoreClipboard() const {
  return app_.restoreClipboard();
}

bool AppHomeDictation::isDictationRunning() const {
  return app_.isRecordingGlobally();
}

platform::Task<> AppHomeDictation::startRecording(bool lowercase) {
  return recognizer_.startRecording(lowercase);
}

platform::Task<> AppHomeDictation::stopRecording() {
  // The page shows the transcript, where the text also goes.
  (void)co_await recognizer_.stopRecording();
}

platform::Task<> AppHomeDictation::stopDictation() {
  return app_.stopGlobalRecording();
}

void AppHomeDictation::clearTranscript() {
  recognizer_.clearTranscript();
}

void AppHomeDictation::toggleClipboardRestore() {
  app_.toggleClipboardRestore();
}

}  // namespace murmel

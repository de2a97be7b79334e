/*
 * Adapts the running program to the home page's HomeDictation interface. Every getter reads
 * straight from the recognizer, the model manager, the settings or the global dictation state. The
 * constructor relays those objects' change signals as the interface's own, so the page refreshes
 * without knowing the concrete classes. The referenced objects must outlive this adapter.
 */
#include "Sources/App/AppHomeDictation.h"

#include "Sources/Dictation/AppState.h"
#include "Sources/Recognition/ModelManager.h"
#include "Sources/Recognition/ParakeetSpeechRecognizer.h"
#include "Sources/Settings/Settings.h"

namespace murmel {

AppHomeDictation::AppHomeDictation(Objects objects, QObject* parent)
    : HomeDictation(parent),
      settings_(objects.settings),
      appState_(objects.appState),
      recognizer_(objects.recognizer),
      models_(objects.models) {
  connect(&recognizer_, &ParakeetSpeechRecognizer::transcriptChanged, this,
          &HomeDictation::transcriptChanged);
  connect(&recognizer_, &ParakeetSpeechRecognizer::errorMessageChanged, this,
          &HomeDictation::errorMessageChanged);
  connect(&recognizer_, &ParakeetSpeechRecognizer::isRecordingChanged, this,
          &HomeDictation::isRecordingChanged);
  connect(&models_, &ModelManager::modelStateChanged, this, &HomeDictation::modelStateChanged);
  connect(&settings_, &Settings::restoreClipboardChanged, this,
          &HomeDictation::restoreClipboardChanged);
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
  return settings_.restoreClipboard();
}

bool AppHomeDictation::isDictationRunning() const {
  // Reads the dictation flow's state rather than the recognizer's, so it also covers a dictation
  // started by the key or the touchpad.
  return appState_.isRecordingGlobally();
}

platform::Task<> AppHomeDictation::startRecording(bool lowercase) {
  return recognizer_.startRecording(lowercase);
}

platform::Task<> AppHomeDictation::stopRecording() {
  // The page shows the transcript, where the text also goes.
  (void)co_await recognizer_.stopRecording();
}

platform::Task<> AppHomeDictation::stopDictation() {
  // Hands the stop to the dictation flow rather than the recognizer, so a dictation of the key or
  // the touchpad ends the way the flow ends it.
  return appState_.stopGlobalRecording();
}

void AppHomeDictation::clearTranscript() {
  recognizer_.clearTranscript();
}

void AppHomeDictation::toggleClipboardRestore() {
  settings_.toggleClipboardRestore();
}

}  // namespace murmel

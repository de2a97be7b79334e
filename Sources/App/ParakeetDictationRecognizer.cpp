/*
 * Presents ParakeetSpeechRecognizer to the dictation flow by forwarding each call unchanged. It
 * adds one thing of its own: the model's readiness, built from the recognizer and from
 * ModelManager's state and byte counts.
 */
#include "Sources/App/ParakeetDictationRecognizer.h"

#include "Sources/Recognition/ModelManager.h"
#include "Sources/Recognition/ParakeetSpeechRecognizer.h"

namespace murmel {

bool ParakeetDictationRecognizer::isRecording() const {
  return recognizer_.isRecording();
}

QString ParakeetDictationRecognizer::transcript() const {
  return recognizer_.transcript();
}

QString ParakeetDictationRecognizer::errorMessage() const {
  return recognizer_.errorMessage();
}

DictationRecognizer::ModelReadiness ParakeetDictationRecognizer::modelReadiness() const {
  // Ready comes from the recognizer, and downloading comes from the model manager's state.
  ModelReadiness readiness{.ready = recognizer_.isModelReady(),
                           .downloading = models_.modelState() == ModelState::downloading};
  const qint64 received = models_.receivedBytes();
  const qint64 total = models_.totalBytes();
  // Once every byte is there the checkpoint is imported and loaded: no share is left to say.
  if (readiness.downloading && total > 0 && received < total) {
    // The multiplication happens in qint64, so a checkpoint of several gigabytes does not
    // overflow. The result is truncated, so 599 of 600 bytes gives 99.
    readiness.downloadedPercent = static_cast<int>(received * 100 / total);
  }
  return readiness;
}

void ParakeetDictationRecognizer::setLiveTranscription(bool live) {
  recognizer_.setLiveTranscription(live);
}

platform::Task<> ParakeetDictationRecognizer::ensureModelLoaded() {
  return recognizer_.ensureModelLoaded();
}

platform::Task<> ParakeetDictationRecognizer::startRecording(bool lowercase) {
  return recognizer_.startRecording(lowercase);
}

platform::Task<> ParakeetDictationRecognizer::startRecordingNow(bool lowercase) {
  return recognizer_.startRecordingNow(lowercase);
}

platform::Task<QString> ParakeetDictationRecognizer::stopRecording() {
  return recognizer_.stopRecording();
}

void ParakeetDictationRecognizer::clearTranscript() {
  recognizer_.clearTranscript();
}

}  // namespace murmel

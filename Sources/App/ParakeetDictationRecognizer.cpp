#include "Sources/App/ParakeetDictationRecognizer.h"

#include "Sources/Recognition/ParakeetSpeechRecognizer.h"

namespace murmel {

bool ParakeetDictationRecognizer::isRecording() const {
  return recognizer_.isRecording();
}

QString ParakeetDictationRecognizer::transcript() const {
  return recognizer_.transcript();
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

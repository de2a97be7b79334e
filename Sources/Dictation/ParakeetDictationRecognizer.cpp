#include "Sources/Dictation/ParakeetDictationRecognizer.h"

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

platform::Task<> ParakeetDictationRecognizer::startRecording(bool murmel) {
  recordingIsLive_ = recognizer_.liveTranscription();
  return recognizer_.startRecording(murmel);
}

platform::Task<> ParakeetDictationRecognizer::startRecordingNow(bool murmel) {
  recordingIsLive_ = recognizer_.liveTranscription();
  return recognizer_.startRecordingNow(murmel);
}

platform::Task<QString> ParakeetDictationRecognizer::stopRecording() {
  const bool live = recordingIsLive_;
  const QString before = recognizer_.transcript();
  const uint64_t clearsBefore = clears_;
  co_await recognizer_.stopRecording();
  QString after = recognizer_.transcript();
  // A live dictation's final text takes the transcript's place; a batch result is added to it
  // after a space, or to an empty transcript when a newer start cleared it meanwhile.
  if (live || clears_ != clearsBefore || !after.startsWith(before)) co_return after;
  co_return after.mid(before.size()).trimmed();
}

void ParakeetDictationRecognizer::clearTranscript() {
  ++clears_;
  recognizer_.clearTranscript();
}

}  // namespace murmel

#pragma once

#include <QString>
#include <coroutine>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/MainLoop/Task.h"

namespace platform {
class MainLoop;
class PcmBuffer;
}  // namespace platform

namespace velnor {
struct AsrModels;
}

namespace murmel {

class BatchRecognizer;
class CustomVocabulary;
class LiveRecognizer;
class ModelManager;
class RecognizerFactory;

// Turns what the microphone recorded into the dictation's text, and keeps the transcript the
// views show. A batch recording's samples are transcribed at its stop, one recording at a time
// in the order of the stops, and each result is added to the transcript; a live session shows
// its text while the user speaks and its final text replaces it. Every result is trimmed, put in
// small letters when the model manager asks for them and passed through the replacement rules.
// Engine work runs off the main thread.
class Transcriber {
 public:
  struct Services {
    platform::MainLoop& loop;
    RecognizerFactory& recognizers;
    // Whether results go into small letters, read for every result.
    ModelManager& modelManager;
    CustomVocabulary& vocabulary;
  };
  struct Reports {
    // transcript() changed, or was emptied.
    std::function<void()> transcriptChanged;
    // What the user is to read after a transcription: its failure, or nothing.
    std::function<void(const QString& message)> showMessage;
  };

  // Shorter batch recordings are padded with silence to this many samples (one second).
  static constexpr size_t minimumSamples = 16000;

  Transcriber(Services services, Reports reports);
  ~Transcriber();
  Transcriber(const Transcriber&) = delete;
  Transcriber& operator=(const Transcriber&) = delete;

  QString transcript() const { return transcript_; }
  // Empties the transcript and announces it, also when it was empty.
  void clearTranscript();

  // Transcribes a batch recording's 16 kHz samples (not empty) once the transcriptions of the
  // earlier stops have ended, and adds the processed text to the transcript. Gives that text;
  // empty when there is none or the transcription failed.
  platform::Task<QString> transcribe(std::shared_ptr<BatchRecognizer> recognizer,
                                     std::vector<float> samples);

  // Starts a live session over the model set (nothing without one); its text is shown in the
  // transcript as it comes. A session that is no longer wanted once it has started is cancelled
  // and not kept. The live recogniser's failure to start is thrown.
  platform::Task<> startLiveSession(std::shared_ptr<const velnor::AsrModels> models,
                                    std::function<bool()> stillWanted);
  // Hands a captured buffer to the running live session, if there is one.
  void streamAudio(std::shared_ptr<const platform::PcmBuffer> buffer);
  // Ends the live session at once, without a final text.
  void cancelLiveSession();
  // Ends the live session with its final text, which replaces the transcript when it is not
  // empty after processing. Gives the live session's text: the processed final text, or else
  // the live text that stood at the call (it stays this session's even when the transcript is
  // emptied meanwhile).
  platform::Task<QString> finishLiveSession();

 private:
  class TranscriptionTurn;

  void endTranscriptionTurn();
  QString postProcess(const std::string& text, const char* resultLine) const;
  void setTranscript(const QString& transcript);

  platform::MainLoop& loop_;
  RecognizerFactory& recognizers_;
  ModelManager& modelManager_;
  CustomVocabulary& vocabulary_;
  Reports reports_;

  QString transcript_;
  std::shared_ptr<LiveRecognizer> streamingManager_;
  // Batch transcriptions run one at a time, in the order of their stops, so that results of
  // overlapping stops are added to the transcript in the order they were spoken.
  bool transcribing_ = false;
  std::deque<std::coroutine_handle<>> waitingTranscriptions_;

  // Live update handlers reach the transcriber through this, and only while it exists.
  std::shared_ptr<Transcriber*> self_;
};

}  // namespace murmel

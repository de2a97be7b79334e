#pragma once

#include <QObject>
#include <QString>
#include <cstddef>

#include "Platform/MainLoop/Task.h"
#include "Sources/Recognition/MicrophoneRecorder.h"
#include "Sources/Recognition/ModelLoader.h"
#include "Sources/Recognition/Transcriber.h"
#include "Velnor/ASR/Streaming/StreamingAsrConfig.h"

namespace platform {
class AudioCapture;
class MainLoop;
}  // namespace platform

namespace murmel {

class AudioLevelSink;
class CustomVocabulary;
class ModelManager;
class ModelStore;
class RecognizerFactory;

// The application's speech recognizer: the one object the rest of the program records and
// transcribes through. It joins three parts: the model loader, the microphone recorder and the
// transcriber, and runs a dictation's start and stop across them. Batch mode collects 16 kHz
// samples and recognises them at the stop; live mode streams every buffer to a live recogniser
// and shows its text while the user speaks. Every operation runs on the main thread; engine work
// runs on worker threads and the operations resume on the main thread when it ends.
class ParakeetSpeechRecognizer final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString transcript READ transcript NOTIFY transcriptChanged)
  Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
  Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)

 public:
  struct Services {
    platform::MainLoop& loop;
    platform::AudioCapture& capture;
    ModelManager& modelManager;
    ModelStore& modelStore;
    RecognizerFactory& recognizers;
    CustomVocabulary& vocabulary;
    AudioLevelSink& levels;
  };

  // The live recogniser's settings for every live dictation.
  static velnor::StreamingAsrConfig liveSettings();
  // Shorter batch recordings are padded with silence to this many samples (one second).
  static constexpr size_t minimumSamples = Transcriber::minimumSamples;

  explicit ParakeetSpeechRecognizer(Services services, QObject* parent = nullptr);
  ~ParakeetSpeechRecognizer() override;
  Q_DISABLE_COPY_MOVE(ParakeetSpeechRecognizer)

  QString transcript() const { return transcriber_.transcript(); }
  // The last failure as a sentence for the user; empty when there is none.
  QString errorMessage() const { return errorMessage_; }
  bool isRecording() const { return recorder_.isRecording(); }
  // The selected version is loaded: a recording starts without waiting for a model load.
  bool isModelReady() const { return loader_.isSelectedVersionLoaded(); }

  // Live mode for the recordings started from now on; the dictation flow sets it before each.
  bool liveTranscription() const { return liveTranscription_; }
  void setLiveTranscription(bool live) { liveTranscription_ = live; }

  // Ends when the selected version is loaded or its load has failed. A call while that version's
  // load runs waits for it rather than loading it a second time.
  platform::Task<> ensureModelLoaded();
  // Loads the model when needed, then starts capturing. `lowercase` asks for the result in small
  // letters. Failures end up in errorMessage with isRecording false.
  platform::Task<> startRecording(bool lowercase);
  // Starts capturing before returning when a batch recogniser exists and live mode is off;
  // otherwise marks the recording as starting at once and runs the full start as a task of its
  // own (the returned task ends with it).
  platform::Task<> startRecordingNow(bool lowercase);
  // Stops capturing and produces the text: batch results are added to the transcript, a live
  // dictation's final text replaces it. Gives this recording's own text: the processed batch
  // result, or the live text that stands at the end (empty when there is none), which stays
  // this recording's even when a newer one has emptied the transcript meanwhile.
  platform::Task<QString> stopRecording();
  // Empties the transcript, and during a recording the audio collected so far.
  void clearTranscript();

 signals:
  void transcriptChanged();
  void errorMessageChanged();
  void isRecordingChanged();

 private:
  using Recording = MicrophoneRecorder::Recording;

  Recording beginStart(bool lowercase);
  platform::Task<> continueStart(Recording recording);
  // A start that failed before the microphone was opened.
  void failStart(const QString& message);
  void setErrorMessage(const QString& message);

  platform::MainLoop& loop_;
  ModelManager& modelManager_;

  QString errorMessage_;
  bool liveTranscription_ = false;

  ModelLoader loader_;
  Transcriber transcriber_;
  // Last, so that it is destroyed first: the microphone closes before the live session ends.
  MicrophoneRecorder recorder_;
};

}  // namespace murmel

#pragma once

#include <QObject>
#include <QString>
#include <coroutine>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/MainLoop/Task.h"
#include "Platform/MainLoop/TimerHandle.h"
#include "Sources/Recognition/ParakeetModelVersion.h"
#include "Velnor/ASR/Streaming/StreamingAsrConfig.h"

namespace platform {
class AudioCapture;
class MainLoop;
class PcmBuffer;
}  // namespace platform

namespace velnor {
struct AsrModels;
}

namespace murmel {

class AudioLevelSink;
class BatchRecognizer;
class CustomVocabulary;
class LiveRecognizer;
class ModelManager;
class ModelStore;
class RecognizerFactory;

// The application's speech recognizer: it owns the microphone capture, the loaded model and the
// transcription of a dictation. Batch mode collects 16 kHz samples and recognises them at the
// stop; live mode streams every buffer to a live recogniser and shows its text while the user
// speaks. Every operation runs on the main thread; engine work runs on worker threads and the
// operations resume on the main thread when it ends.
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
  static constexpr size_t minimumSamples = 16000;

  explicit ParakeetSpeechRecognizer(Services services, QObject* parent = nullptr);
  ~ParakeetSpeechRecognizer() override;
  Q_DISABLE_COPY_MOVE(ParakeetSpeechRecognizer)

  QString transcript() const { return transcript_; }
  // The last failure as a sentence for the user; empty when there is none.
  QString errorMessage() const { return errorMessage_; }
  bool isRecording() const { return isRecording_; }

  // Live mode for the recordings started from now on; the dictation flow sets it before each.
  bool liveTranscription() const { return liveTranscription_; }
  void setLiveTranscription(bool live) { liveTranscription_ = live; }

  // Ends when the selected version is loaded or its load has failed. A call while that version's
  // load runs waits for it rather than loading it a second time.
  platform::Task<> ensureModelLoaded();
  // Loads the model when needed, then starts capturing. `murmel` asks for the result in small
  // letters. Failures end up in errorMessage with isRecording false.
  platform::Task<> startRecording(bool murmel);
  // Starts capturing before returning when a batch recogniser exists and live mode is off;
  // otherwise marks the recording as starting at once and runs the full start as a task of its
  // own (the returned task ends with it).
  platform::Task<> startRecordingNow(bool murmel);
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
  struct LoadInFlight;
  class LoadWaiter;
  class TranscriptionTurn;

  platform::Task<> loadModel(ParakeetModelVersion version);
  platform::TimerHandle startSimulatedProgress(ParakeetModelVersion version, bool fromCache);
  void finishLoad(ParakeetModelVersion version, std::shared_ptr<const velnor::AsrModels> models,
                  std::shared_ptr<BatchRecognizer> recognizer);
  // `sentence` is what the user is shown, `full` what the log says.
  void failLoad(ParakeetModelVersion version, const std::string& sentence, const std::string& full);
  bool isSelected(ParakeetModelVersion version) const;

  void beginStart(bool murmel);
  platform::Task<> continueStart(uint64_t generation);
  platform::Task<> startLiveSession(uint64_t generation);
  void tearDownLiveSession();
  bool startCapture();
  void endTranscriptionTurn();
  platform::Task<QString> finalizeLiveSession();
  QString postProcess(const std::string& text, const char* resultLine) const;

  enum class OnTapFailure { endRecording, keepDictationOpen };
  bool installTap(OnTapFailure onFailure);
  bool safeInstallTap();
  void processAudioBuffer(const std::shared_ptr<const platform::PcmBuffer>& buffer,
                          double sourceSampleRate, uint64_t generation);
  void handleConfigurationChange();

  void setTranscript(const QString& transcript);
  void setErrorMessage(const QString& message);
  void setRecording(bool recording);

  platform::MainLoop& loop_;
  platform::AudioCapture& capture_;
  ModelManager& modelManager_;
  ModelStore& modelStore_;
  RecognizerFactory& recognizers_;
  CustomVocabulary& vocabulary_;
  AudioLevelSink& levels_;

  QString transcript_;
  QString errorMessage_;
  bool isRecording_ = false;
  bool liveTranscription_ = false;

  // Replaced together, and only by a load whose recogniser has been initialised.
  std::optional<ParakeetModelVersion> currentLoadedVersion_;
  std::shared_ptr<const velnor::AsrModels> loadedModels_;
  std::shared_ptr<BatchRecognizer> asrManager_;
  std::map<ParakeetModelVersion::Value, std::shared_ptr<LoadInFlight>> loadsInFlight_;

  // Counts starts and stops: a start that finds it changed after a wait was overtaken by a stop
  // (or a newer start) and gives up, and buffers of an earlier recording are dropped.
  uint64_t generation_ = 0;
  bool recordingIsLive_ = false;
  bool captureRunning_ = false;
  // The capture could not come back after a device switch; the dictation is still open.
  bool restartFailed_ = false;
  std::shared_ptr<LiveRecognizer> streamingManager_;
  std::vector<float> sampleBuffer_;
  // Batch transcriptions run one at a time, in the order of their stops, so that results of
  // overlapping stops are added to the transcript in the order they were spoken.
  bool transcribing_ = false;
  std::deque<std::coroutine_handle<>> waitingTranscriptions_;

  // Tap blocks and update handlers reach the recognizer through this, and only while it exists.
  std::shared_ptr<ParakeetSpeechRecognizer*> self_;
};

}  // namespace murmel

#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Audio/PcmBuffer.h"
#include "Velnor/ASR/AsrManager.h"
#include "Velnor/ASR/AudioSource.h"
#include "Velnor/ASR/Streaming/StreamingAsrConfig.h"
#include "Velnor/ASR/Streaming/StreamingAsrError.h"
#include "Velnor/ASR/Streaming/StreamingTranscript.h"
#include "Velnor/ASR/Streaming/StreamingUpdateStream.h"
#include "Velnor/ASR/Streaming/StreamingWindowing.h"
#include "Velnor/ModelStore/AsrModels.h"
#include "Velnor/Shared/AppLogger.h"
#include "Velnor/Shared/AudioConverter.h"

namespace velnor {

// The live recogniser of one dictation. Audio buffers handed in while the user speaks wait in a
// first-in first-out queue; one worker thread converts them to 16 kHz mono, recognises overlapping
// windows through a batch recogniser of its own, keeps a confirmed and a volatile text and
// publishes one update per recognised window. finish() returns the text of every token recognised
// during the dictation.
//
// Every public member may be called from any thread. The recogniser is single-use: started once,
// then finished or cancelled; destroying it cancels what is still running.
class StreamingAsrManager {
 public:
  // Throws StreamingAsrError::invalidConfiguration for settings the windowing cannot work with.
  explicit StreamingAsrManager(StreamingAsrConfig config);
  ~StreamingAsrManager();
  StreamingAsrManager(const StreamingAsrManager&) = delete;
  StreamingAsrManager& operator=(const StreamingAsrManager&) = delete;

  const StreamingAsrConfig& config() const { return config_; }
  std::string volatileTranscript() const;
  std::string confirmedTranscript() const;

  // Prepares the batch recogniser (its decoder state for the source reset and primed) and starts
  // the worker. Throws what the batch recogniser throws (then no worker runs), or
  // StreamingAsrError::streamAlreadyExists when the recogniser was started, finished or cancelled
  // before.
  void start(const AsrModels& models, AudioSource source = AudioSource::microphone);

  // Queues one buffer in any format the converter accepts and returns at once. Buffers handed
  // before start() wait for the worker; buffers handed after finish() or cancel() are dropped.
  void streamAudio(std::shared_ptr<const platform::PcmBuffer> buffer);

  // A new stream of updates, which becomes the only current one: an earlier stream ends after the
  // updates it already holds. After finish() or cancel() the stream is already ended.
  StreamingUpdateStream transcriptionUpdates();

  // Ends the input, waits until every queued buffer and the tail are recognised and returns the
  // final text; ends the update stream. Throws StreamingAsrError when audio arrived but nothing
  // could be recognised (every window, or every buffer's conversion, failed), and CancellationError
  // when the recogniser was cancelled.
  std::string finish();

  // Stops at once: queued buffers are dropped, the window being recognised is abandoned, the update
  // stream ends. A later finish() throws CancellationError.
  void cancel();

 private:
  using BufferRef = std::shared_ptr<const platform::PcmBuffer>;

  void run(std::stop_token stopToken);
  std::optional<BufferRef> nextBuffer(const std::stop_token& stopToken);
  void endInput();
  void joinWorker();
  void closeUpdates();

  // Windowing and confirmation.
  void appendSamplesAndProcess(const std::vector<float>& samples, const std::stop_token& stop);
  void flushRemaining(const std::stop_token& stop);
  void processWindow(const StreamingWindow& window, const std::stop_token& stop);
  int64_t prepareDecoderStart(int64_t windowStartSample);
  void noteDecodedEnd(const StreamingWindow& window, int64_t startFrame, int encoderSequenceLength);
  void requireSomethingRecognised() const;
  std::string buildFinalText();

  // Recovery.
  void attemptErrorRecovery(const StreamingAsrError& error);
  void resetDecoderForRecovery();

  const AppLogger logger_;
  const AudioConverter audioConverter_;
  const StreamingAsrConfig config_;

  // Guards the input queue, the texts, the update subscriber and the lifecycle flags.
  mutable std::mutex mutex_;
  std::condition_variable_any inputChanged_;
  std::deque<BufferRef> inputQueue_;
  bool inputEnded_ = false;
  bool started_ = false;
  bool updatesClosed_ = false;
  std::atomic<bool> cancelled_ = false;
  StreamingTranscript transcript_;
  std::shared_ptr<StreamingUpdateStream::Channel> updateChannel_;

  // Only the worker touches these while it runs; finish() reads them after joining it.
  std::unique_ptr<AsrManager> asrManager_;
  AudioSource audioSource_ = AudioSource::microphone;
  AsrModelVersion modelVersion_ = AsrModelVersion::v3;
  std::vector<int> accumulatedTokens_;
  // The decoder's confidence of each accumulated token, so that the final text is assembled
  // like any other result.
  std::vector<float> accumulatedConfidences_;
  StreamingWindowing windowing_;
  // Where the decoder's next frame begins, in samples from position 0; none before the first
  // window.
  std::optional<int64_t> decodedEnd_;
  int64_t processedChunks_ = 0;
  int64_t convertedBuffers_ = 0;
  std::optional<StreamingAsrError> lastWindowError_;
  std::optional<StreamingAsrError> lastBufferError_;
  std::exception_ptr workerFailure_;

  // Serialises start, finish and cancel around the worker thread.
  std::mutex lifecycleMutex_;
  std::stop_source stopSource_;
  std::thread worker_;
};

}  // namespace velnor

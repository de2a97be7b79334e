#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/ML/MLModel.h"
#include "Platform/ML/MLMultiArray.h"
#include "Velnor/ASR/ASRConfig.h"
#include "Velnor/ASR/ASRResult.h"
#include "Velnor/ASR/AudioSource.h"
#include "Velnor/ASR/DuplicateTokenRemover.h"
#include "Velnor/ASR/ProgressEmitter.h"
#include "Velnor/ASR/ResultAssembly.h"
#include "Velnor/ASR/TDT/EncodedWindow.h"
#include "Velnor/ASR/TDT/TdtDecoderState.h"
#include "Velnor/ASR/TDT/TdtHypothesis.h"
#include "Velnor/ModelStore/AsrModels.h"
#include "Velnor/Shared/AppLogger.h"

namespace velnor {

// How one pass of the networks reads its samples (AsrManager::executeMLInferenceWithTimings).
struct InferencePass {
  // The real samples at the start of the padded input; all of them when absent.
  std::optional<int> originalLength;
  // Frames the decoder may decode; originalLength in frames when absent.
  std::optional<int> actualAudioFrames;
  // The decoding window's placement (see EncodedWindow).
  int contextFrameAdjustment = 0;
  bool isLastChunk = false;
  int globalFrameOffset = 0;
};

// A live window's place in its dictation (AsrManager::transcribeStreamingChunk).
struct StreamingChunkContext {
  // The tokens the live recogniser has accumulated so far; the windows before the first token
  // are aligned to whole encoder frames, the later ones are not.
  std::vector<int> previousTokens;
  bool isLastChunk = false;
  // The first frame of the window the decoder has not decoded before, when the caller knows it.
  // Only tokens stamped before it can repeat earlier ones; those from it on are new speech,
  // even when they repeat the words before them.
  std::optional<int> firstUndecodedFrame;
};

// The batch recogniser: holds one loaded model set and one decoder state per audio source. It
// takes no lock; one caller uses it one operation at a time.
//
// Construction starts background work on a thread the manager owns (pre-warming the shared
// array cache, opening the progress stream); destruction waits for it, so that work never
// outlives the members it uses.
class AsrManager {
 public:
  explicit AsrManager(ASRConfig config = ASRConfig::defaultConfig());
  ~AsrManager();
  AsrManager(const AsrManager&) = delete;
  AsrManager& operator=(const AsrManager&) = delete;

  // Takes over the model set and its vocabulary; the decoder states stay as they are. A second
  // call replaces the first set.
  void initialize(const AsrModels& models);

  // ---- decoder states ----

  // Zeroes the source's state in place, then primes it: one decoder run on token 0, whose new
  // memory the state takes over (NetworkSteps::primeDecoder). Throws ASRError::notInitialized
  // (state untouched) without a decoder network; a failed run leaves the state zeroed but
  // unprimed.
  void resetDecoderState(AudioSource source);
  // The persistent state of the source, which the live recogniser reads between windows.
  TdtDecoderState& decoderState(AudioSource source);

  // The progress sessions of long inputs: a consumer takes the current session's stream.
  ProgressEmitter& progressEmitter() { return progressEmitter_; }

  // ---- recognition ----

  // The batch entry: 16 kHz mono samples in one pass up to 240000 samples, in overlapping
  // windows beyond (inside a progress session). After a success both decoder states are reset
  // and primed; after a failure the source's state is, so that the next call never decodes from
  // a failed utterance. Throws ASRError::notInitialized, ASRError::invalidAudioData (fewer than
  // 16000 samples), CancellationError once the stop token is triggered, and the errors of the
  // networks unchanged.
  ASRResult transcribe(const std::vector<float>& samples,
                       AudioSource source = AudioSource::microphone,
                       std::stop_token stopToken = {});

  // One live window on the source's persistent decoder state (stored back only after a
  // success). Tokens repeating the end of the context's previous tokens are removed with their
  // stamps, which count frames within the window.
  struct StreamingChunkResult {
    std::vector<int> tokens;
    std::vector<int> timestamps;
    std::vector<float> confidences;
    int encoderSequenceLength;
  };
  StreamingChunkResult transcribeStreamingChunk(const std::vector<float>& samples,
                                                AudioSource source,
                                                const StreamingChunkContext& context = {},
                                                std::stop_token stopToken = {});

  // ---- the steps the windowed path (ChunkProcessor) runs for each window ----

  // The samples followed by zeros up to targetLength; never shortened.
  static std::vector<float> padAudioIfNeeded(std::vector<float> samples, int targetLength);

  struct InferenceResult {
    TdtHypothesis hypothesis;
    int encoderSequenceLength;
  };
  // Preprocessor, encoder and decoder over samples already padded to one pass (see
  // InferencePass). The audio input array goes back to the shared cache on every exit.
  InferenceResult executeMLInferenceWithTimings(const std::vector<float>& samples,
                                                TdtDecoderState& decoderState,
                                                const InferencePass& pass,
                                                std::stop_token stopToken = {});

  // Text and result assembly over the vocabulary (see ResultAssembly).
  ASRResult processTranscriptionResult(const DecodedTranscription& decoded) const;
  // The loaded version's vocabulary, which the live recogniser reads to join a window's text.
  const AsrModels::Vocabulary& vocabulary() const { return vocabulary_; }

 private:
  // Lets the manager's suite reach what no recognition call shows: the configuration, the
  // prediction options and the reset of both states on its own.
  friend class AsrManagerTestPeer;

  // True once the encoder, decoder and joint networks (and the preprocessor of a split
  // front end) are present.
  bool isAvailable() const;
  // The one options object every prediction of the manager passes; made on first use.
  const std::shared_ptr<mlrt::MLPredictionOptions>& predictionOptions();
  void setPredictionOptions(std::shared_ptr<mlrt::MLPredictionOptions> options);

  // See resetDecoderState(AudioSource).
  void initializeDecoderState(TdtDecoderState& decoderState);
  // Both sources' states, as after a success: microphone first, then system; a failure of the
  // first leaves the system state untouched.
  void resetDecoderState();
  void recoverDecoderState(AudioSource source);
  // The recognition itself, with the caller's decoder state (not used by the windowed path).
  ASRResult transcribeWithState(const std::vector<float>& samples, TdtDecoderState& decoderState,
                                std::stop_token stopToken);
  // Decodes with the decoder of the loaded version (v2 always with blank id 1024).
  TdtHypothesis tdtDecodeWithTimings(const EncodedWindow& window, TdtDecoderState& decoderState,
                                     std::stop_token stopToken);
  DuplicateTokenRemover::Deduplicated removeDuplicateTokenSequence(const std::vector<int>& previous,
                                                                   const std::vector<int>& current,
                                                                   int maxOverlap = 12) const;
  void runBackgroundWork();

  AppLogger logger_;
  ASRConfig config_;
  std::shared_ptr<mlrt::MLModel> preprocessorModel_;
  std::shared_ptr<mlrt::MLModel> encoderModel_;
  std::shared_ptr<mlrt::MLModel> decoderModel_;
  std::shared_ptr<mlrt::MLModel> jointModel_;
  std::optional<AsrModels> asrModels_;
  ProgressEmitter progressEmitter_;
  AsrModels::Vocabulary vocabulary_;
  TdtDecoderState microphoneDecoderState_;
  TdtDecoderState systemDecoderState_;
  std::shared_ptr<mlrt::MLPredictionOptions> predictionOptions_;
  // Declared last: started when everything above exists, joined before any of it goes.
  std::jthread backgroundWork_;
};

}  // namespace velnor

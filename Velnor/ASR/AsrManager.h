#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/ML/MLFeatureProvider.h"
#include "Platform/ML/MLModel.h"
#include "Platform/ML/MLMultiArray.h"
#include "Velnor/ASR/ASRConfig.h"
#include "Velnor/ASR/AsrModels.h"
#include "Velnor/ASR/AudioSource.h"
#include "Velnor/ASR/ProgressEmitter.h"
#include "Velnor/ASR/TDT/TdtDecoderState.h"
#include "Velnor/Shared/AppLogger.h"

namespace velnor {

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

  // True once the encoder, decoder and joint networks (and the preprocessor of a split
  // front end) are present.
  bool isAvailable() const;

  // The one options object every prediction of the manager passes; made on first use.
  const std::shared_ptr<mlrt::MLPredictionOptions>& predictionOptions();
  void setPredictionOptions(std::shared_ptr<mlrt::MLPredictionOptions> options);

  // ---- model inputs ----

  // "audio_signal" [1, N] float32 (an array lent by the shared array cache: whoever receives
  // the provider hands it back) and "audio_length" [1] int32 holding actualLength, else N.
  std::shared_ptr<mlrt::MLFeatureProvider> preparePreprocessorInput(
      const std::vector<float>& samples, std::optional<int64_t> actualLength);

  // A fresh platform array of the shape and type whose element 0 holds the value.
  static mlrt::MLMultiArrayRef createScalarArray(
      int64_t value, std::vector<int64_t> shape = {1},
      mlrt::MLMultiArrayDataType dataType = mlrt::MLMultiArrayDataType::Int32);

  // The named multi-array of a network output itself; ASRError::processingFailed(errorMessage)
  // when it is missing or holds no multi-array.
  static mlrt::MLMultiArrayRef extractFeatureValue(const mlrt::MLFeatureProvider& provider,
                                                   std::string_view key,
                                                   const std::string& errorMessage);

  // ---- decoder states ----

  // Zeroes the state in place, then runs the decoder network once on token 0 and takes over its
  // "h_out" and "c_out". Throws ASRError::notInitialized (state untouched) without a decoder
  // network; a failed run leaves the state zeroed but unprimed.
  void initializeDecoderState(TdtDecoderState& decoderState);
  void resetDecoderState(AudioSource source);
  // Microphone first, then system; a failure of the first leaves the system state untouched.
  void resetDecoderState();

  // ---- stored members, read by the recognition steps ----

  const AppLogger& logger() const { return logger_; }
  const ASRConfig& config() const { return config_; }
  const std::shared_ptr<mlrt::MLModel>& preprocessorModel() const { return preprocessorModel_; }
  const std::shared_ptr<mlrt::MLModel>& encoderModel() const { return encoderModel_; }
  const std::shared_ptr<mlrt::MLModel>& decoderModel() const { return decoderModel_; }
  const std::shared_ptr<mlrt::MLModel>& jointModel() const { return jointModel_; }
  const std::optional<AsrModels>& asrModels() const { return asrModels_; }
  const AsrModels::Vocabulary& vocabulary() const { return vocabulary_; }
  ProgressEmitter& progressEmitter() { return progressEmitter_; }
  TdtDecoderState& decoderState(AudioSource source);
  TdtDecoderState& microphoneDecoderState() { return microphoneDecoderState_; }
  TdtDecoderState& systemDecoderState() { return systemDecoderState_; }

 private:
  using NamedArray = std::pair<std::string, mlrt::MLMultiArrayRef>;

  static std::shared_ptr<mlrt::MLFeatureProvider> createFeatureProvider(
      const std::vector<NamedArray>& features);
  static std::shared_ptr<mlrt::MLFeatureProvider> prepareDecoderInput(
      const mlrt::MLMultiArrayRef& hiddenState, const mlrt::MLMultiArrayRef& cellState);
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

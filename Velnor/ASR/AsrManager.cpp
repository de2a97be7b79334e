#include "Velnor/ASR/AsrManager.h"

#include <cstring>
#include <map>

#include "Velnor/ASR/ANEOptimizer.h"
#include "Velnor/ASR/ASRConstants.h"
#include "Velnor/ASR/ASRError.h"
#include "Velnor/ASR/MLArrayCache.h"

namespace velnor {

using mlrt::MLMultiArrayDataType;
using mlrt::MLMultiArrayRef;

AsrManager::AsrManager(ASRConfig config)
    : logger_("ASR"),
      config_(std::move(config)),
      microphoneDecoderState_(TdtDecoderState::make()),
      systemDecoderState_(TdtDecoderState::make()),
      backgroundWork_([this] { runBackgroundWork(); }) {}

AsrManager::~AsrManager() = default;

// The first transcription then finds its audio input array ready, and a progress stream is open
// before any long input arrives.
void AsrManager::runBackgroundWork() {
  sharedMLArrayCache().prewarm({
      {{1, ASRConstants::maxModelSamples}, MLMultiArrayDataType::Float32},
      {{1}, MLMultiArrayDataType::Int32},
      {{2, 1, ASRConstants::decoderHiddenSize}, MLMultiArrayDataType::Float32},
  });
  progressEmitter_.ensureSession();
}

void AsrManager::initialize(const AsrModels& models) {
  logger_.info("Initializing AsrManager with provided models");
  asrModels_ = models;
  preprocessorModel_ = models.preprocessor;
  encoderModel_ = models.encoder;
  decoderModel_ = models.decoder;
  jointModel_ = models.joint;
  vocabulary_ = models.vocabulary;
  logger_.info("Token duration optimization model loaded successfully");
  logger_.info("AsrManager initialized successfully with provided models");
}

bool AsrManager::isAvailable() const {
  if (!encoderModel_ || !decoderModel_ || !jointModel_) return false;
  if (asrModels_ && asrModels_->usesSplitFrontend()) return preprocessorModel_ != nullptr;
  return true;
}

const std::shared_ptr<mlrt::MLPredictionOptions>& AsrManager::predictionOptions() {
  if (!predictionOptions_) predictionOptions_ = AsrModels::optimizedPredictionOptions();
  return predictionOptions_;
}

void AsrManager::setPredictionOptions(std::shared_ptr<mlrt::MLPredictionOptions> options) {
  predictionOptions_ = std::move(options);
}

TdtDecoderState& AsrManager::decoderState(AudioSource source) {
  return source == AudioSource::system ? systemDecoderState_ : microphoneDecoderState_;
}

std::shared_ptr<mlrt::MLFeatureProvider> AsrManager::createFeatureProvider(
    const std::vector<NamedArray>& features) {
  std::map<std::string, mlrt::MLFeatureValue> values;
  for (const auto& [name, array] : features) {
    values.insert_or_assign(name, mlrt::MLFeatureValue::multiArray(array));
  }
  return std::make_shared<mlrt::MLDictionaryFeatureProvider>(std::move(values));
}

MLMultiArrayRef AsrManager::createScalarArray(int64_t value, std::vector<int64_t> shape,
                                              MLMultiArrayDataType dataType) {
  MLMultiArrayRef array = mlrt::MLMultiArray::make(std::move(shape), dataType);
  array->setNumber(0, static_cast<double>(value));
  return array;
}

std::shared_ptr<mlrt::MLFeatureProvider> AsrManager::preparePreprocessorInput(
    const std::vector<float>& samples, std::optional<int64_t> actualLength) {
  const auto sampleCount = static_cast<int64_t>(samples.size());
  MLMultiArrayRef audio =
      sharedMLArrayCache().getArray({1, sampleCount}, MLMultiArrayDataType::Float32);
  if (!samples.empty()) {
    std::memcpy(audio->dataPointer(), samples.data(), sizeof(float) * samples.size());
  }
  // Should the length array or the provider fail, the audio array is simply dropped.
  MLMultiArrayRef length = createScalarArray(actualLength.value_or(sampleCount));
  return createFeatureProvider({{"audio_signal", audio}, {"audio_length", length}});
}

std::shared_ptr<mlrt::MLFeatureProvider> AsrManager::prepareDecoderInput(
    const MLMultiArrayRef& hiddenState, const MLMultiArrayRef& cellState) {
  MLMultiArrayRef targets = createScalarArray(0, {1, 1});
  MLMultiArrayRef targetLength = createScalarArray(1);
  return createFeatureProvider({{"targets", targets},
                                {"target_length", targetLength},
                                {"h_in", hiddenState},
                                {"c_in", cellState}});
}

MLMultiArrayRef AsrManager::extractFeatureValue(const mlrt::MLFeatureProvider& provider,
                                                std::string_view key,
                                                const std::string& errorMessage) {
  auto value = provider.featureValue(key);
  MLMultiArrayRef array = value ? value->multiArrayValue() : nullptr;
  if (!array) throw ASRError::processingFailed(errorMessage);
  return array;
}

// Priming always feeds token 0, whatever the model version's blank id.
void AsrManager::initializeDecoderState(TdtDecoderState& decoderState) {
  if (!decoderModel_) throw ASRError::notInitialized();
  decoderState.reset();
  const auto input = prepareDecoderInput(decoderState.hiddenState, decoderState.cellState);
  const auto output = compatPrediction(*decoderModel_, *input, *predictionOptions());
  decoderState.update(*output);
}

void AsrManager::resetDecoderState(AudioSource source) {
  initializeDecoderState(decoderState(source));
}

void AsrManager::resetDecoderState() {
  resetDecoderState(AudioSource::microphone);
  resetDecoderState(AudioSource::system);
}

}  // namespace velnor

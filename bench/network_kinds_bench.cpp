// Speed of the light network kinds: the mel preprocessor on one 15 s window and one joint
// decision at the size of the 8192-token model. Both run on the calling thread alone.

#include <benchmark/benchmark.h>

#include <random>

#include "Platform/ML/Kinds/MelPreprocessor.h"
#include "Platform/ML/Kinds/TdtJoint.h"
#include "Platform/ML/Linalg.h"
#include "Platform/ML/MLFeatureProvider.h"
#include "Platform/ML/MLModel.h"
#include "Tests/Support/TemporaryDirectory.h"
#include "Tests/Support/ToneModel.h"

namespace {

std::vector<float> noise(size_t count, float scale) {
  std::mt19937 random(1);
  std::normal_distribution<float> value(0.0f, scale);
  std::vector<float> values(count);
  for (float& x : values) x = value(random);
  return values;
}

void BM_MelPreprocessor15s(benchmark::State& state) {
  const mlrt::MelPreprocessor::Settings settings;
  const mlrt::MelPreprocessor preprocessor(
      settings, mlrt::MelPreprocessor::symmetricHann(settings.windowLength),
      mlrt::MelPreprocessor::slaneyFilterbank(settings));
  const std::vector<float> samples = noise(240000, 0.1f);
  for (auto _ : state) {
    benchmark::DoNotOptimize(preprocessor.compute(samples.data(), 240000, 240000));
  }
}
BENCHMARK(BM_MelPreprocessor15s)->Unit(benchmark::kMillisecond);

void BM_TdtJointV3Logits(benchmark::State& state) {
  const mlrt::TdtJoint::Settings settings;  // 1024 / 640 / 640, 8193 classes, 5 durations
  // The output layer scores every class and every duration together, so with the stated 8193
  // classes and 5 durations it has 8198 rows.
  const int outputs = settings.classes + settings.durations;
  // Every call to noise restarts from seed 1, so same-sized weight tensors get identical values;
  // only their sizes matter for timing.
  const auto encWeight = noise(size_t(settings.jointWidth) * settings.encoderWidth, 0.03f);
  const auto predWeight = noise(size_t(settings.jointWidth) * settings.predictionWidth, 0.03f);
  const auto outWeight = noise(size_t(outputs) * settings.jointWidth, 0.03f);
  const auto biases = noise(size_t(outputs), 0.1f);
  // One bias vector of length outputs is passed for all three bias slots.
  const mlrt::TdtJoint joint(settings, {encWeight.data(), biases.data(), predWeight.data(),
                                        biases.data(), outWeight.data(), biases.data()});
  const auto frame = noise(settings.encoderWidth, 1.0f);
  const auto prediction = noise(settings.predictionWidth, 1.0f);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        mlrt::TdtJoint::decide(joint.logits(frame.data(), prediction.data()), settings.classes));
  }
}
BENCHMARK(BM_TdtJointV3Logits)->Unit(benchmark::kMicrosecond);

// The whole prediction call of the tone model's v3 joint (dense 8198×640 output layer), inputs
// in the engine's aligned layout and outputs into backings, as the decoder makes it.
void BM_TdtJointV3Prediction(benchmark::State& state) {
  // The directory holds the written model for the whole benchmark, so the load below can read it.
  testsupport::TemporaryDirectory directory;
  testsupport::writeToneModel({testsupport::ToneModelVersion::v3,
                               testsupport::ToneLayout::BDT,
                               testsupport::ToneLayout::BDT,
                               0,
                               {}},
                              directory.path());
  auto configuration = std::make_shared<mlrt::MLModelConfiguration>();
  auto joint = mlrt::MLModel::load(directory.path() / "JointDecision.mlmodelc", configuration);
  // Each element sits 16 floats apart, per the strides {size*16, 16, 1}, so size 640 allocates
  // 10240 zeroed floats. The deallocator uses delete[] to match the new[] above.
  auto aligned = [](int64_t size) {
    auto* data = new float[size * 16]();
    return mlrt::MLMultiArray::make(
        {.dataPointer = data,
         .shape = {1, size, 1},
         .dataType = mlrt::MLMultiArrayDataType::Float32,
         .strides = {size * 16, 16, 1},
         .deallocator = [](void* bytes) { delete[] static_cast<float*>(bytes); }});
  };
  mlrt::MLDictionaryFeatureProvider input(
      {{"encoder_step", mlrt::MLFeatureValue::multiArray(aligned(1024))},
       {"decoder_step", mlrt::MLFeatureValue::multiArray(aligned(640))}});
  mlrt::MLPredictionOptions options;
  // The three 1×1×1 outputs are given as backings before the loop, so each prediction writes into
  // the same arrays.
  options.outputBackings = {
      {"token_id", mlrt::MLMultiArray::make({1, 1, 1}, mlrt::MLMultiArrayDataType::Int32)},
      {"token_prob", mlrt::MLMultiArray::make({1, 1, 1}, mlrt::MLMultiArrayDataType::Float32)},
      {"duration", mlrt::MLMultiArray::make({1, 1, 1}, mlrt::MLMultiArrayDataType::Int32)}};
  // The inputs stay all zero; only the prediction call is inside the timed loop.
  for (auto _ : state) benchmark::DoNotOptimize(joint->prediction(input, options));
}
BENCHMARK(BM_TdtJointV3Prediction)->Unit(benchmark::kMicrosecond);

}  // namespace

// The macro supplies main, which runs every registered benchmark.
BENCHMARK_MAIN();

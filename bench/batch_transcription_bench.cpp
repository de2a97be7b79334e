// One 15 s single pass of the tone model (v2 and v3), split into the preprocessor, the encoder
// and the decoding, with the whole transcription beside them: the difference is what the engine
// adds around the networks (input preparation, the array cache, result assembly, and the reset
// and priming of both decoder states after a success). The networks run on one thread.
//
// Argument: 2 for the v2 model (1025 tokens), 3 for v3 (8193 tokens).

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "Tests/Support/ToneAsrModels.h"
#include "Velnor/ASR/ASRConstants.h"
#include "Velnor/ASR/AsrManager.h"
#include "Velnor/ASR/MLArrayCache.h"
#include "Velnor/ASR/NetworkSteps.h"
#include "Velnor/ASR/TDT/TdtDecoderV2.h"
#include "Velnor/ASR/TDT/TdtDecoderV3.h"

namespace {

using testsupport::ToneLayout;
using testsupport::ToneModelVersion;

ToneModelVersion versionOf(const benchmark::State& state) {
  return state.range(0) == 2 ? ToneModelVersion::v2 : ToneModelVersion::v3;
}

// The tone model, a manager holding it and 15 s of its words. The steps run through the
// networks' facade with the options a manager passes.
struct SinglePass {
  explicit SinglePass(ToneModelVersion version)
      : models(testsupport::toneAsrModels(version, ToneLayout::BDT, ToneLayout::BDT)) {
    manager.initialize(models);
    const auto table = testsupport::defaultToneWords(version);
    const auto utterance =
        testsupport::fittingUtterance(table, testsupport::randomToneWordSequence(1, 40, table),
                                      velnor::ASRConstants::maxModelSamples);
    samples = utterance.samples;
    tokens = utterance.tokens.size();
  }

  std::shared_ptr<mlrt::MLFeatureProvider> preprocessorInput() {
    return velnor::NetworkSteps::preprocessorInput(samples, velnor::ASRConstants::maxModelSamples);
  }
  static void giveBack(const mlrt::MLFeatureProvider& input) {
    velnor::sharedMLArrayCache().returnArray(velnor::NetworkSteps::audioSignal(input));
  }
  std::shared_ptr<mlrt::MLFeatureProvider> preprocess() {
    const auto input = preprocessorInput();
    auto output = velnor::NetworkSteps::runPreprocessor(*models.preprocessor, *input, *options);
    giveBack(*input);
    return output;
  }
  velnor::NetworkSteps::EncoderOutput encode() {
    return velnor::NetworkSteps::runEncoder(*models.encoder, *preprocess(), *options);
  }
  // As the manager decodes: the decoder of the loaded version.
  velnor::TdtHypothesis decode(const velnor::EncodedWindow& window,
                               velnor::TdtDecoderState& decoderState) const {
    const velnor::TdtNetworks networks{.decoderModel = *models.decoder,
                                       .jointModel = *models.joint};
    const velnor::ASRConfig& config = velnor::ASRConfig::defaultConfig();
    if (models.version == velnor::AsrModelVersion::v2) {
      return velnor::TdtDecoderV2(config).decodeWithTimings(window, networks, decoderState);
    }
    return velnor::TdtDecoderV3(config).decodeWithTimings(window, networks, decoderState);
  }

  velnor::AsrModels models;
  std::shared_ptr<mlrt::MLPredictionOptions> options =
      velnor::AsrModels::optimizedPredictionOptions();
  velnor::AsrManager manager;
  std::vector<float> samples;
  size_t tokens = 0;
};

void BM_Preprocessor15s(benchmark::State& state) {
  SinglePass pass(versionOf(state));
  for (auto _ : state) benchmark::DoNotOptimize(pass.preprocess());
}

void BM_Encoder15s(benchmark::State& state) {
  SinglePass pass(versionOf(state));
  const auto features = pass.preprocess();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        velnor::NetworkSteps::runEncoder(*pass.models.encoder, *features, *pass.options));
  }
}

// From a primed state, as a transcription after an earlier one starts; the priming is not timed.
void BM_Decoding15s(benchmark::State& state) {
  SinglePass pass(versionOf(state));
  const auto [encoderOutput, length] = pass.encode();
  const int frames = int(velnor::ASRConstants::calculateEncoderFrames(pass.samples.size()));
  size_t decoded = 0;
  for (auto _ : state) {
    state.PauseTiming();
    velnor::TdtDecoderState decoderState = velnor::TdtDecoderState::make();
    velnor::NetworkSteps::primeDecoder(*pass.models.decoder, decoderState, *pass.options);
    state.ResumeTiming();
    decoded = pass.decode({.encoderOutput = encoderOutput,
                           .encoderSequenceLength = length,
                           .actualAudioFrames = frames},
                          decoderState)
                  .ySequence.size();
  }
  if (decoded != pass.tokens) state.SkipWithError("the decoder missed tokens");
  state.counters["tokens"] = double(decoded);
}

void BM_SinglePass15s(benchmark::State& state) {
  SinglePass pass(versionOf(state));
  size_t decoded = 0;
  for (auto _ : state) decoded = pass.manager.transcribe(pass.samples).tokenTimings->size();
  if (decoded != pass.tokens) state.SkipWithError("the transcription missed tokens");
  state.counters["tokens"] = double(decoded);
}

}  // namespace

BENCHMARK(BM_Preprocessor15s)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encoder15s)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decoding15s)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SinglePass15s)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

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
#include "Velnor/ASR/ANEOptimizer.h"
#include "Velnor/ASR/ASRConstants.h"
#include "Velnor/ASR/AsrManager.h"
#include "Velnor/ASR/MLArrayCache.h"
#include "Velnor/ASR/NetworkSteps.h"

namespace {

using testsupport::ToneLayout;
using testsupport::ToneModelVersion;

ToneModelVersion versionOf(const benchmark::State& state) {
  return state.range(0) == 2 ? ToneModelVersion::v2 : ToneModelVersion::v3;
}

// A manager holding the tone model and 15 s of its words.
struct SinglePass {
  explicit SinglePass(ToneModelVersion version) {
    manager.initialize(testsupport::toneAsrModels(version, ToneLayout::BDT, ToneLayout::BDT));
    const auto table = testsupport::defaultToneWords(version);
    const auto utterance =
        testsupport::fittingUtterance(table, testsupport::randomToneWordSequence(1, 40, table),
                                      velnor::ASRConstants::maxModelSamples);
    samples = utterance.samples;
    tokens = utterance.tokens.size();
  }

  std::shared_ptr<mlrt::MLFeatureProvider> preprocessorInput() {
    return manager.preparePreprocessorInput(samples, velnor::ASRConstants::maxModelSamples);
  }
  static void giveBack(const mlrt::MLFeatureProvider& input) {
    velnor::sharedMLArrayCache().returnArray(velnor::NetworkSteps::audioSignal(input));
  }
  std::shared_ptr<mlrt::MLFeatureProvider> preprocess() {
    const auto input = preprocessorInput();
    auto output = velnor::compatPrediction(*manager.preprocessorModel(), *input,
                                           *manager.predictionOptions());
    giveBack(*input);
    return output;
  }
  std::shared_ptr<mlrt::MLFeatureProvider> encode() {
    return velnor::compatPrediction(*manager.encoderModel(), *preprocess(),
                                    *manager.predictionOptions());
  }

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
    benchmark::DoNotOptimize(velnor::compatPrediction(*pass.manager.encoderModel(), *features,
                                                      *pass.manager.predictionOptions()));
  }
}

// From a primed state, as a transcription after an earlier one starts; the priming is not timed.
void BM_Decoding15s(benchmark::State& state) {
  SinglePass pass(versionOf(state));
  const auto encoded = pass.encode();
  const auto [encoderOutput, length] = velnor::NetworkSteps::encoderOutput(*encoded);
  const int frames = int(velnor::ASRConstants::calculateEncoderFrames(pass.samples.size()));
  size_t decoded = 0;
  for (auto _ : state) {
    state.PauseTiming();
    velnor::TdtDecoderState decoderState = velnor::TdtDecoderState::make();
    pass.manager.initializeDecoderState(decoderState);
    state.ResumeTiming();
    decoded = pass.manager
                  .tdtDecodeWithTimings({.encoderOutput = encoderOutput,
                                         .encoderSequenceLength = length,
                                         .actualAudioFrames = frames},
                                        pass.samples, decoderState)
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

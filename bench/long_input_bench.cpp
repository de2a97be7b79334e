// One hour of tone speech through the windowed path (v2 model): the whole transcription, and the
// share of it spent outside the four networks (window reads and padding, the array cache, the
// decoder's own loop, merging, result assembly). Then the merge alone, which must stay linear in
// the number of windows. The networks run on one thread.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

#include "Platform/ML/Network.h"
#include "Tests/Support/ToneAsrModels.h"
#include "Velnor/ASR/AsrManager.h"
#include "Velnor/ASR/ChunkMerger.h"
#include "Velnor/ASR/ChunkProcessor.h"

namespace {

using testsupport::ToneLayout;
using testsupport::ToneModelVersion;

// Adds the time of every prediction of the inner model to a shared clock.
class TimedNetwork final : public mlrt::Network {
 public:
  TimedNetwork(std::shared_ptr<mlrt::MLModel> inner, std::shared_ptr<std::atomic<int64_t>> clock)
      : inner_(std::move(inner)), clock_(std::move(clock)) {}

  std::map<std::string, mlrt::MLMultiArrayRef> predict(
      const mlrt::MLFeatureProvider& input) const override {
    const auto start = std::chrono::steady_clock::now();
    const auto output = inner_->prediction(input);
    *clock_ += std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now() - start)
                   .count();
    std::map<std::string, mlrt::MLMultiArrayRef> arrays;
    for (const auto& name : output->featureNames()) {
      arrays[name] = output->featureValue(name)->multiArrayValue();
    }
    return arrays;
  }

 private:
  std::shared_ptr<mlrt::MLModel> inner_;
  std::shared_ptr<std::atomic<int64_t>> clock_;
};

std::shared_ptr<mlrt::MLModel> timed(std::shared_ptr<mlrt::MLModel> inner,
                                     const std::shared_ptr<std::atomic<int64_t>>& clock) {
  auto description = inner->modelDescription();
  auto configuration = inner->configuration();
  return std::make_shared<mlrt::MLModel>(std::move(description), std::move(configuration),
                                         std::make_unique<TimedNetwork>(std::move(inner), clock));
}

void BM_OneHourWindowed(benchmark::State& state) {
  constexpr size_t kHour = 3600 * 16000;
  const auto table = testsupport::defaultToneWords(ToneModelVersion::v2);
  const auto utterance = testsupport::fittingUtterance(
      table, testsupport::randomToneWordSequence(1, 7000, table), kHour);
  auto models = testsupport::toneAsrModels(ToneModelVersion::v2, ToneLayout::BDT, ToneLayout::BDT);
  const auto networkClock = std::make_shared<std::atomic<int64_t>>(0);
  models.preprocessor = timed(models.preprocessor, networkClock);
  models.encoder = timed(models.encoder, networkClock);
  models.decoder = timed(models.decoder, networkClock);
  models.joint = timed(models.joint, networkClock);
  velnor::AsrManager manager;
  manager.initialize(models);

  double total = 0;
  double network = 0;
  size_t tokens = 0;
  for (auto _ : state) {
    *networkClock = 0;
    const auto start = std::chrono::steady_clock::now();
    tokens = manager.transcribe(utterance.samples).tokenTimings->size();
    total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    network = double(networkClock->load()) * 1e-9;
  }
  if (tokens != utterance.tokens.size()) state.SkipWithError("the transcription missed tokens");
  state.counters["total_s"] = total;
  state.counters["networks_s"] = network;
  state.counters["outside_share_pct"] = 100.0 * (total - network) / total;
  const size_t chunk = velnor::ChunkProcessor::chunkSamples();
  const size_t stride = velnor::ChunkProcessor::strideSamples();
  state.counters["windows"] = double((kHour - chunk + stride - 1) / stride + 1);
  state.counters["tokens"] = double(tokens);
}
BENCHMARK(BM_OneHourWindowed)->Iterations(1)->Unit(benchmark::kSecond);

// Windows as a long input gives them: window k starts at frame 161 k and spans 186 frames, with
// tokens every few frames from a small alphabet, so that seams match, partly match or fail.
std::vector<velnor::ChunkMerger::TokenList> randomWindows(int count) {
  std::mt19937 random(7);
  std::vector<velnor::ChunkMerger::TokenList> windows;
  for (int k = 0; k < count; ++k) {
    velnor::ChunkMerger::TokenList window;
    for (int frame = 161 * k + int(random() % 4); frame < 161 * k + 186;
         frame += 1 + int(random() % 4)) {
      window.push_back({int(random() % 40), frame, 1.0f});
    }
    windows.push_back(std::move(window));
  }
  return windows;
}

// The fold the windowed path runs: only the tokens a later window can still reach are merged.
void BM_MergeWindows(benchmark::State& state) {
  const auto windows = randomWindows(int(state.range(0)));
  const velnor::ChunkMerger merger(16000, 2.0);
  for (auto _ : state) {
    velnor::ChunkMerger::MergedTokens merged;
    for (size_t k = 0; k < windows.size(); ++k) {
      merger.mergeWindow(merged, windows[k], 161 * int(k));
    }
    benchmark::DoNotOptimize(merged.tokens.data());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_MergeWindows)
    ->RangeMultiplier(4)
    ->Range(8, 2048)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMicrosecond);

// For comparison: merging every window into the whole list so far, which grows with each window.
void BM_MergeWholeList(benchmark::State& state) {
  const auto windows = randomWindows(int(state.range(0)));
  const velnor::ChunkMerger merger(16000, 2.0);
  for (auto _ : state) {
    velnor::ChunkMerger::TokenList merged;
    for (const auto& window : windows) merged = merger.mergeChunks(merged, window);
    benchmark::DoNotOptimize(merged.data());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_MergeWholeList)
    ->RangeMultiplier(4)
    ->Range(8, 1024)
    ->Complexity(benchmark::oNSquared)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// One second of 48 kHz stereo float, as the audio tap delivers it, converted to 16 kHz mono.
#include <benchmark/benchmark.h>

#include "Tests/Support/AudioSignals.h"
#include "Velnor/Shared/AudioConverter.h"

namespace {

void BM_OneSecondOf48kStereoFloat(benchmark::State& state) {
  const platform::AudioFormat format(platform::AudioCommonFormat::pcmFormatFloat32, 48000, 2,
                                     false);
  const auto buffer = testsupport::makeToneBuffer(format, 48000, 440, 0.5);
  if (!buffer) {
    state.SkipWithError("no input buffer");
    return;
  }
  const velnor::AudioConverter converter;
  for (auto _ : state) {
    auto samples = converter.resampleBuffer(*buffer);
    benchmark::DoNotOptimize(samples.data());
  }
  state.SetItemsProcessed(state.iterations() * 48000);
}
BENCHMARK(BM_OneSecondOf48kStereoFloat)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

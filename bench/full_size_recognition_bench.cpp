// The model on the users' road at full size: a synthetic checkpoint of each version (d_model
// 1024, 24 layers, v2's 1024 or v3's 8192 pieces, random weights, written at run time into the
// temporary folder, about 2.5 GB each, never committed), imported into a model cache, then
//  - loaded as the application loads it (AsrModels::load, the four networks and the vocabulary),
//    with the resident memory before, at its peak during, and after the load;
//  - batch recognition from the stop to the text, for 5 s and 60 s of audio;
//  - live recognition with the dictation's settings: the time per 1.0 s chunk.
// Recognition runs on 2 threads (the model's cpuThreads); run it once more under
// `taskset -c 0,1` for a machine of 2 cores. Random weights emit random tokens: the counters
// name how many, since every token costs a decoder and a joint step.
//
// Argument: 1024 for v2, 8192 for v3 (and the seconds of audio for the batch benchmark).

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Audio/PcmBuffer.h"
#include "Tests/Support/NemoWriter.h"
#include "Tests/Support/TemporaryDirectory.h"
#include "Velnor/ASR/AsrManager.h"
#include "Velnor/ASR/Streaming/StreamingAsrManager.h"
#include "Velnor/ModelStore/AsrModels.h"
#include "Velnor/ModelStore/NemoImport.h"

namespace {

namespace fs = std::filesystem;
constexpr int kThreads = 2;

velnor::AsrModelVersion versionOf(int64_t vocabulary) {
  return vocabulary == 1024 ? velnor::AsrModelVersion::v2 : velnor::AsrModelVersion::v3;
}

// The repository folder of the version in a temporary model cache. The checkpoint is written and
// imported by a child process, so that this one's memory is as the application's is when it
// loads a cached model; main() makes both before any thread runs, as a child of a process with
// threads may hang on a lock another thread held at the fork.
const fs::path& repository(int vocabulary) {
  static testsupport::TemporaryDirectory cache("murmel-full-size");
  static std::map<int, fs::path> imported;
  auto found = imported.find(vocabulary);
  if (found == imported.end()) {
    const auto version = versionOf(vocabulary);
    const fs::path folder = cache.path() / version.repo().folderName();
    const fs::path file = cache.path() / (version.repo().folderName() + ".nemo");
    const pid_t child = ::fork();
    if (child == 0) {
      testsupport::writeNemo(file,
                             testsupport::syntheticNemo(testsupport::fullSizeNemoSpec(vocabulary)));
      velnor::importNemoCheckpoint(file, folder);
      ::_exit(0);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      throw std::runtime_error("the full-size checkpoint could not be written and imported");
    }
    found = imported.emplace(vocabulary, folder).first;
  }
  return found->second;
}

std::shared_ptr<mlrt::MLModelConfiguration> twoThreads() {
  auto configuration = velnor::AsrModels::defaultConfiguration();
  configuration->cpuThreads = kThreads;
  return configuration;
}

velnor::AsrModels load(int vocabulary) {
  return velnor::AsrModels::load(repository(vocabulary), twoThreads(), versionOf(vocabulary));
}

double statusMegabytes(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::string(field).size())) / 1024;
  }
  return 0.0;
}

// The resident high-water mark starts again from the current size.
void resetPeakMemory() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// Speech-like input: a few tones that come and go, and some noise.
std::vector<float> audio(double seconds) {
  const auto count = static_cast<size_t>(seconds * 16000);
  std::vector<float> samples(count);
  uint32_t noise = 12345;
  for (size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) / 16000;
    const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 2.5 * t);
    noise = noise * 1664525u + 1013904223u;
    samples[i] = static_cast<float>(
        envelope * (0.08 * std::sin(2 * M_PI * 220 * t) + 0.05 * std::sin(2 * M_PI * 1250 * t)) +
        0.01 * (static_cast<double>(noise >> 8) / double(1 << 24) - 0.5));
  }
  return samples;
}

// The memory figures and first_s are those of the first load, when the process holds nothing
// else yet, as the application's first load after its start; the time is the mean of all loads.
void BM_LoadModels(benchmark::State& state) {
  const int vocabulary = static_cast<int>(state.range(0));
  repository(vocabulary);
  double before = -1.0, peak = 0.0, after = 0.0, mapped = 0.0;
  for (auto _ : state) {
    const bool first = before < 0;
    if (first) {
      before = statusMegabytes("VmRSS:");
      resetPeakMemory();
    }
    const auto start = std::chrono::steady_clock::now();
    auto models = load(vocabulary);
    if (first) {
      state.counters["first_s"] =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      peak = statusMegabytes("VmHWM:");
      after = statusMegabytes("VmRSS:");
      mapped = statusMegabytes("RssFile:");
    }
    benchmark::DoNotOptimize(models);
  }
  state.counters["rss_before_mb"] = before;
  state.counters["rss_peak_mb"] = peak;
  state.counters["rss_loaded_mb"] = after;
  // Of it, pages of the mapped checkpoint: the page cache's, given back under memory pressure.
  state.counters["rss_file_mb"] = mapped;
}
BENCHMARK(BM_LoadModels)
    ->Arg(1024)
    ->Arg(8192)
    ->Iterations(3)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// After the stop: the whole recording is recognised in one call; the time is that of the later
// dictations, the first one's beside it.
void BM_BatchStopToText(benchmark::State& state) {
  const int vocabulary = static_cast<int>(state.range(0));
  velnor::AsrManager manager;
  manager.initialize(load(vocabulary));
  const auto samples = audio(static_cast<double>(state.range(1)));
  // The first recognition after a load also sets up what every later one reuses.
  const auto first = std::chrono::steady_clock::now();
  size_t tokens = manager.transcribe(samples).tokenTimings->size();
  state.counters["first_ms"] =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - first).count();
  for (auto _ : state) tokens = manager.transcribe(samples).tokenTimings->size();
  state.counters["tokens"] = static_cast<double>(tokens);
  state.counters["resident_mb"] = statusMegabytes("VmRSS:");
}
BENCHMARK(BM_BatchStopToText)
    ->Args({1024, 5})
    ->Args({8192, 5})
    ->Args({1024, 15})
    ->Args({1024, 60})
    ->Args({8192, 60})
    ->MinTime(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Dictations differ in length: each iteration is a frame (80 ms) longer than the one before, as
// a new length may ask for product kernels no earlier dictation needed.
void BM_BatchStopToTextNewLength(benchmark::State& state) {
  const int vocabulary = static_cast<int>(state.range(0));
  velnor::AsrManager manager;
  manager.initialize(load(vocabulary));
  const auto longest = audio(static_cast<double>(state.range(1)) + 10);
  manager.transcribe(std::vector<float>(longest.begin(), longest.begin() + 16000));
  size_t length = static_cast<size_t>(state.range(1)) * 16000;
  for (auto _ : state) {
    state.PauseTiming();
    const std::vector<float> samples(longest.begin(), longest.begin() + static_cast<long>(length));
    length += 1280;
    state.ResumeTiming();
    benchmark::DoNotOptimize(manager.transcribe(samples));
  }
}
BENCHMARK(BM_BatchStopToTextNewLength)
    ->Args({1024, 5})
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Live recognition of 20 s handed over at once, as fast as the worker goes: the time per 1.0 s
// chunk of the dictation's settings (2 s of left context).
void BM_LiveChunk(benchmark::State& state) {
  const int vocabulary = static_cast<int>(state.range(0));
  const auto models = load(vocabulary);
  constexpr double kSeconds = 20;
  const auto samples = audio(kSeconds);
  const platform::AudioFormat format(platform::AudioCommonFormat::pcmFormatFloat32, 16000, 1,
                                     false);
  std::vector<std::shared_ptr<const platform::PcmBuffer>> buffers;
  for (size_t at = 0; at < samples.size(); at += 4096) {
    const auto count = static_cast<uint32_t>(std::min<size_t>(4096, samples.size() - at));
    auto buffer = platform::PcmBuffer::make(format, 4096);
    buffer->setFrameLength(count);
    std::copy_n(samples.begin() + static_cast<long>(at), count, buffer->floatChannelData()[0]);
    buffers.push_back(std::move(buffer));
  }
  const velnor::StreamingAsrConfig settings{.chunkSeconds = 1.0,
                                            .hypothesisChunkSeconds = 0.5,
                                            .leftContextSeconds = 2.0,
                                            .rightContextSeconds = 0.0,
                                            .minContextForConfirmation = 0.5,
                                            .confirmationThreshold = 0.6};
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    velnor::StreamingAsrManager live(settings);
    live.start(models);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    for (const auto& buffer : buffers) live.streamAudio(buffer);
    benchmark::DoNotOptimize(live.finish());
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["per_chunk_ms"] =
      1000 * seconds / (kSeconds * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_LiveChunk)->Arg(1024)->Arg(8192)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  repository(1024);
  repository(8192);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

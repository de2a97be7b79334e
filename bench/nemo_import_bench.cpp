// Import of a full-size .nemo checkpoint (d_model 1024, 24 layers, 8 heads, 256 subsampling
// channels, prediction and joint 640; v2's 1024 and v3's 8192 pieces) with random weights,
// written once per run into the temporary folder (about 2.5 GB each, never committed):
// inspection, the whole import (one read of the file for its SHA-256 and the records' checksums,
// four manifests pointing into it), the import of a checkpoint the user brought, and loading the
// imported bundles. Peak memory is the
// process's resident high-water mark during the operation (reset before it).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "Platform/ML/MLModel.h"
#include "Tests/Support/NemoWriter.h"
#include "Tests/Support/TemporaryDirectory.h"
#include "Velnor/ModelStore/AsrModels.h"
#include "Velnor/ModelStore/CheckpointImport.h"
#include "Velnor/ModelStore/NemoImport.h"

namespace {

namespace fs = std::filesystem;

// One checkpoint per vocabulary, written on first use and removed at exit.
const fs::path& checkpoint(int vocabulary) {
  static testsupport::TemporaryDirectory directory("murmel-nemo-bench");
  static std::map<int, fs::path> written;
  auto found = written.find(vocabulary);
  if (found == written.end()) {
    const fs::path file = directory.path() / ("full-" + std::to_string(vocabulary) + ".nemo");
    testsupport::writeNemo(file,
                           testsupport::syntheticNemo(testsupport::fullSizeNemoSpec(vocabulary)));
    found = written.emplace(vocabulary, file).first;
  }
  return found->second;
}

// The resident high-water mark starts again from the current size.
void resetPeakMemory() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

double peakMemoryMegabytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0.0;
}

void BM_InspectNemo(benchmark::State& state) {
  const fs::path& file = checkpoint(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(velnor::inspectNemoCheckpoint(file));
  state.counters["file_gb"] = static_cast<double>(fs::file_size(file)) / 1e9;
}
BENCHMARK(BM_InspectNemo)->Arg(1024)->Arg(8192)->Unit(benchmark::kMillisecond);

void BM_ImportNemo(benchmark::State& state) {
  const fs::path& file = checkpoint(static_cast<int>(state.range(0)));
  const fs::path repository = file.parent_path() / "Models" / "repository";
  double peak = 0.0;
  for (auto _ : state) {
    resetPeakMemory();
    velnor::importNemoCheckpoint(file, repository);
    state.PauseTiming();
    peak = std::max(peak, peakMemoryMegabytes());
    fs::rename(repository / file.filename(), file);  // back for the next round
    fs::remove_all(repository);
    state.ResumeTiming();
  }
  state.counters["peak_rss_mb"] = peak;
  state.counters["file_gb"] = static_cast<double>(fs::file_size(file)) / 1e9;
}
BENCHMARK(BM_ImportNemo)->Arg(1024)->Arg(8192)->Iterations(3)->Unit(benchmark::kSecond);

// The import of a checkpoint the user brought (`murmel --import-model`): inspected, linked into
// the cache of its version (here a data folder of the benchmark's own) and imported there.
void BM_ImportUsersCheckpoint(benchmark::State& state) {
  const fs::path& file = checkpoint(static_cast<int>(state.range(0)));
  const testsupport::ScopedEnvironment dataHome("XDG_DATA_HOME",
                                                (file.parent_path() / "data").c_str());
  double peak = 0.0;
  for (auto _ : state) {
    resetPeakMemory();
    const auto info = velnor::CheckpointImport::intoCache(file);
    state.PauseTiming();
    peak = std::max(peak, peakMemoryMegabytes());
    fs::remove_all(velnor::AsrModels::defaultCacheDirectory(info.version));
    state.ResumeTiming();
  }
  state.counters["peak_rss_mb"] = peak;
}
BENCHMARK(BM_ImportUsersCheckpoint)->Arg(1024)->Arg(8192)->Iterations(3)->Unit(benchmark::kSecond);

// Loading the four imported bundles: the encoder's weights are packed from the mapped checkpoint.
void BM_LoadImportedNemo(benchmark::State& state) {
  const fs::path& file = checkpoint(static_cast<int>(state.range(0)));
  const fs::path repository = file.parent_path() / "Models" / "loaded";
  velnor::importNemoCheckpoint(file, repository);
  auto configuration = std::make_shared<mlrt::MLModelConfiguration>();
  double peak = 0.0;
  for (auto _ : state) {
    resetPeakMemory();
    for (const char* bundle : {"Preprocessor", "Encoder", "Decoder", "JointDecision"}) {
      benchmark::DoNotOptimize(
          mlrt::MLModel::load(repository / (std::string(bundle) + ".mlmodelc"), configuration));
    }
    peak = std::max(peak, peakMemoryMegabytes());
  }
  state.counters["peak_rss_mb"] = peak;
  fs::rename(repository / file.filename(), file);
  fs::remove_all(repository);
}
BENCHMARK(BM_LoadImportedNemo)->Arg(1024)->Arg(8192)->Iterations(2)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();

#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace velnor {

// The progress records of loading and downloading a model version, apart from the hub client so
// that the model set can name them without it. DownloadUtils publishes them under its own name
// (DownloadUtils::DownloadPhase, DownloadUtils::DownloadProgress).

struct DownloadPhase {
  enum class Kind { downloading, compiling, listing };

  static DownloadPhase downloading(int completedFiles, int totalFiles) {
    return {Kind::downloading, completedFiles, totalFiles, {}};
  }
  static DownloadPhase compiling(std::string modelName) {
    return {Kind::compiling, 0, 0, std::move(modelName)};
  }
  static DownloadPhase listing() { return {Kind::listing, 0, 0, {}}; }

  Kind kind = Kind::listing;
  int completedFiles = 0;  // downloading only
  int totalFiles = 0;      // downloading only
  std::string modelName;   // compiling only
  bool operator==(const DownloadPhase&) const = default;
};

struct DownloadProgress {
  // 0 to 1 over one load call: the download reports 0 to 0.5, loading the bundles 0.5 to 1.
  double fractionCompleted = 0;
  DownloadPhase phase;
  // While the checkpoint is being fetched: its bytes received so far (what an earlier, broken-off
  // transfer left counts) and its listed size. Both 0 in every other report, and when the
  // listing gives no size.
  std::int64_t receivedBytes = 0;
  std::int64_t totalBytes = 0;
};

// Receives the reports; may be called from any thread. Empty: no reports.
using DownloadProgressHandler = std::function<void(const DownloadProgress&)>;

}  // namespace velnor

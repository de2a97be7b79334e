#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Platform/Net/TemporaryFile.h"
#include "Platform/Net/URLSession.h"
#include "Velnor/ModelStore/DownloadUtils.h"
#include "Velnor/ModelStore/Repo.h"

namespace velnor {

// The repository download behind DownloadUtils::downloadRepo: list the repository depth-first,
// keep what the required bundles and the metadata need, then fetch the missing files one after
// another into the cache. Made for one download.
//
// A file is received into its partial file, "<file's path>.part" under the hidden folder
// ".downloads/<repository folder>" of the models folder, on the cache's own file system, and
// moved into place once complete. A failed transfer removes its partial file; one left by a
// process that was killed is removed by the next download of the repository.
class RepositoryDownload {
 public:
  using ProgressHandler = DownloadUtils::ProgressHandler;

  RepositoryDownload(Repo repo, const std::filesystem::path& directory,
                     const std::optional<std::string>& variant, const ProgressHandler& handler);

  void run();

 private:
  struct KeptFile {
    std::string path;   // as listed
    std::int64_t size;  // -1 when the listing gave no integer size
  };

  // The loader's "DownloadUtils" logger.
  static const AppLogger& logger();
  // Where a file of the repository is received; the same place for the same file every time.
  static std::filesystem::path partialFilePath(const std::filesystem::path& directory, Repo repo,
                                               const std::string& listedPath);
  void removeStalePartialFiles();
  void listDirectory(const std::string& folder);
  void visit(const nlohmann::json& entry, const std::string& folder);
  // A folder that is a required bundle, lies inside one or leads to one.
  bool shouldEnter(const std::string& path) const;
  bool shouldKeep(const std::string& path) const;
  // Resolves links already on disk, so that the file cannot land outside the repository folder.
  bool staysInside(const std::filesystem::path& destination) const;
  // The sum of the listed sizes; a listing whose sum cannot be counted is refused.
  std::int64_t listedTotal() const;
  void fetch(size_t index);
  // Returns the complete, checked body; every rejection leaves the temporary file to be removed.
  platform::TemporaryFile transfer(size_t index);
  platform::URLSession::ProgressHandler inTransferReporter(size_t index);
  double downloadedFraction(size_t position) const;
  void report(double fraction, DownloadUtils::DownloadPhase phase) const;

  std::string folderName_;
  std::string remotePath_;
  std::filesystem::path repositoryFolder_;
  std::filesystem::path directory_;
  Repo repo_;
  std::set<std::string> requiredNames_;
  std::vector<std::string> prefixes_;
  const ProgressHandler& handler_;
  std::vector<KeptFile> kept_;
  std::int64_t totalBytes_ = 0;
  std::int64_t downloadedBytes_ = 0;
};

}  // namespace velnor

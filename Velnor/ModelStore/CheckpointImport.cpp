#include "Velnor/ModelStore/CheckpointImport.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "Platform/Foundation/RegularFile.h"
#include "Velnor/ModelStore/AsrModels.h"
#include "Velnor/ModelStore/ModelNames.h"
#include "Velnor/Shared/AppLogger.h"

namespace velnor {
namespace {

namespace fs = std::filesystem;

const AppLogger& modelsLogger() {
  static const AppLogger instance("AsrModels");
  return instance;
}

[[noreturn]] void cannotWrite(const std::string& what, const std::error_code& error) {
  throw NemoImportError::writeFailed(what + " (" + error.message() + ")");
}

// A folder beside the repository folder that holds the checkpoint under its cache name until the
// import has taken it; it goes, whatever the outcome.
class CacheStaging {
 public:
  explicit CacheStaging(const fs::path& repository) {
    std::error_code error;
    fs::create_directories(repository.parent_path(), error);
    if (error) cannotWrite("cannot create " + repository.parent_path().string(), error);
    std::string pattern =
        (repository.parent_path() / ("." + repository.filename().string() + ".import-XXXXXX"))
            .string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      cannotWrite("cannot create a folder beside " + repository.string(),
                  std::error_code(errno, std::generic_category()));
    }
    path_ = pattern;
  }
  ~CacheStaging() {
    std::error_code ignored;  // nothing else can be done about a folder that will not go
    fs::remove_all(path_, ignored);
  }
  CacheStaging(const CacheStaging&) = delete;
  CacheStaging& operator=(const CacheStaging&) = delete;

  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Copies in large pieces, reporting the fraction copied.
void copyIntoCache(const fs::path& from, const fs::path& to,
                   const std::function<void(double)>& progress) {
  const platform::RegularFile source(from);
  const int target = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (target < 0) {
    cannotWrite("cannot create " + to.string(), std::error_code(errno, std::generic_category()));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{target};
  std::vector<char> buffer(std::size_t{8} << 20);
  const auto total = static_cast<double>(std::max<std::int64_t>(source.size(), 1));
  std::int64_t copied = 0;
  for (;;) {
    const ssize_t got = ::read(source.descriptor(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      throw NemoImportError::unreadableFile(
          "cannot read " + from.string() + " (" +
          std::error_code(errno, std::generic_category()).message() + ")");
    }
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      const ssize_t written =
          ::write(target, buffer.data() + done, static_cast<size_t>(got - done));
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) {
        cannotWrite("cannot write " + to.string(), std::error_code(errno, std::generic_category()));
      }
      done += written;
    }
    copied += got;
    if (progress) progress(std::min(1.0, static_cast<double>(copied) / total));
  }
  if (::fsync(target) != 0) {
    cannotWrite("cannot write " + to.string(), std::error_code(errno, std::generic_category()));
  }
}

}  // namespace

NemoCheckpointInfo CheckpointImport::intoCache(const fs::path& nemoFile, const Progress& progress) {
  // Read and checked first: a file that is no checkpoint of either version touches nothing.
  const AsrModelVersion version = inspectNemoCheckpoint(nemoFile).version;
  const fs::path repository = AsrModels::defaultCacheDirectory(version);
  const CacheStaging staging(repository);
  const fs::path staged = staging.path() / ModelNames::ASR::checkpoint(version.repo());

  // A link costs neither time nor space and leaves the user's file where it is; across file
  // systems the file is copied.
  std::error_code error;
  fs::create_hard_link(nemoFile, staged, error);
  if (error) {
    modelsLogger().info("Copying " + nemoFile.string() + " into the model cache (" +
                        error.message() + " for a link)");
    copyIntoCache(nemoFile, staged, [&](double fraction) {
      if (progress) progress(Stage::copying, fraction);
    });
  }
  return importNemoCheckpoint(staged, repository, [&](double fraction) {
    if (progress) progress(Stage::importing, fraction);
  });
}

}  // namespace velnor

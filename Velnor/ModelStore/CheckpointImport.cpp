/*
 * Imports a checkpoint file the user picked into the cache folder of the model version it holds.
 * intoCache resolves links and inspects the file to learn its version and target repository.
 * importThroughStaging then places the file in a staging area made for that repository, by hard
 * link where possible and by copy otherwise, and hands it to importNemoCheckpoint. A Placement
 * record tells intoCache whether a copy was made, which decides whether a write failure is
 * reported as a lack of disk room. Progress reports name the stage, copying or importing, with a
 * fraction for each.
 */
#include "Velnor/ModelStore/CheckpointImport.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "Platform/Foundation/RegularFile.h"
#include "Velnor/ModelStore/AsrModels.h"
#include "Velnor/ModelStore/DiskRoom.h"
#include "Velnor/ModelStore/ImportStaging.h"
#include "Velnor/ModelStore/ModelNames.h"
#include "Velnor/Shared/AppLogger.h"
#include "Velnor/Shared/CancellationError.h"

namespace velnor {
namespace {

namespace fs = std::filesystem;

const AppLogger& modelsLogger() {
  static const AppLogger instance("AsrModels");
  return instance;
}

// errno must be read right after the failing call, before anything else can change it.
std::error_code lastError() {
  return {errno, std::generic_category()};
}

// The file a link leads to, so that the file itself is linked or copied into the cache, never the
// link (a relative link would lead nowhere from the cache).
fs::path resolved(const fs::path& file) {
  std::error_code error;
  // canonical also fails for a missing file, so that case is reported as unreadable before
  // anything is created.
  const fs::path real = fs::canonical(file, error);
  if (error) {
    throw NemoImportError::unreadableFile("cannot open " + file.string() + " (" + error.message() +
                                          ")");
  }
  return real;
}

// Copies in large pieces, reporting the fraction copied.
void copyIntoCache(const fs::path& from, const fs::path& to,
                   const std::function<void(double)>& progress, const std::stop_token& stop) {
  const platform::RegularFile source(from);
  // O_EXCL makes the open fail when the target already exists, so a staged file is never
  // overwritten.
  const int target = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (target < 0) {
    throw NemoImportError::writeFailed("cannot create " + to.string() + " (" +
                                       lastError().message() + ")");
  }
  // Closer closes the descriptor on every exit, including throws, and ignores close errors.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{target};
  // The lambda always throws, so the write loop never continues past a failed write.
  const auto cannotWrite = [&] {
    throw NemoImportError::writeFailed("cannot write " + to.string() + " (" +
                                       lastError().message() + ")");
  };
  // 8 << 20 is 8,388,608 bytes, one 8 MiB piece per read.
  std::vector<char> buffer(std::size_t{8} << 20);
  // The clamp to 1 keeps an empty file from dividing by zero; such a file reads 0 bytes at once
  // and reports no progress.
  const auto total = static_cast<double>(std::max<std::int64_t>(source.size(), 1));
  std::int64_t copied = 0;
  for (;;) {
    // This check runs before every read, so a stop takes effect within one piece.
    checkCancellation(stop);
    const ssize_t got = ::read(source.descriptor(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      throw NemoImportError::unreadableFile("cannot read " + from.string() + " (" +
                                            lastError().message() + ")");
    }
    if (got == 0) break;
    // A write may take fewer bytes than offered; done advances until the whole piece is written.
    for (ssize_t done = 0; done < got;) {
      const ssize_t written =
          ::write(target, buffer.data() + done, static_cast<size_t>(got - done));
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) cannotWrite();
      done += written;
    }
    copied += got;
    // If the file grew during the copy, for example 10 MiB copied of a 9 MiB size, min reports
    // 1.0.
    if (progress) progress(std::min(1.0, static_cast<double>(copied) / total));
  }
  // fsync makes the data durable before the import; its failure counts as a write failure.
  if (::fsync(target) != 0) cannotWrite();
}

struct Placement {
  bool copied = false;
};

NemoCheckpointInfo importThroughStaging(const fs::path& source, const fs::path& repository,
                                        AsrModelVersion version,
                                        const CheckpointImport::Progress& progress,
                                        const std::stop_token& stop, Placement& placement) {
  using Stage = CheckpointImport::Stage;
  const ImportStaging staging(repository);
  const fs::path staged = staging.path() / ModelNames::ASR::checkpoint(version.repo());

  // A link costs neither time nor space and leaves the user's file where it is; across file
  // systems the file is copied.
  std::error_code error;
  // Any link failure, across file systems or otherwise, falls back to a copy.
  fs::create_hard_link(source, staged, error);
  if (error) {
    modelsLogger().info("Copying " + source.string() + " into the model cache (" + error.message() +
                        " for a link)");
    // This is set before copying starts, so a copy that fails midway still counts as a copy for
    // the room check in intoCache.
    placement.copied = true;
    copyIntoCache(
        source, staged,
        [&](double fraction) {
          if (progress) progress(Stage::copying, fraction);
        },
        stop);
  }
  // shownAs passes the user's own path for messages in place of the staged one.
  return importNemoCheckpoint(staged, repository,
                              [&](double fraction) {
                                if (progress) progress(Stage::importing, fraction);
                              },
                              {.stopToken = stop, .shownAs = source});
}

}  // namespace

NemoCheckpointInfo CheckpointImport::intoCache(const fs::path& nemoFile, const Progress& progress,
                                               std::stop_token stopToken) {
  // Read and checked first: a file that is no checkpoint of either version touches nothing.
  const fs::path source = resolved(nemoFile);
  // Inspection throws before any folder or file is created.
  const NemoCheckpointInfo inspected = inspectNemoCheckpoint(source);
  const fs::path repository = AsrModels::defaultCacheDirectory(inspected.version);
  checkCancellation(stopToken);
  Placement placement;
  try {
    return importThroughStaging(source, repository, inspected.version, progress, stopToken,
                                placement);
  } catch (const NemoImportError& error) {
    // A copy that did not fit: the import needs room for the whole file, and the copy is gone
    // by now.
    const fs::path besidePlace = ImportStaging::realPlace(repository).parent_path();
    // The whole file's size plus whatever further bytes the error reports.
    const std::uint64_t needed = inspected.fileSize + error.neededBytes();
    const bool writing = error.code() == NemoImportError::Code::writeFailed ||
                         error.code() == NemoImportError::Code::noSpace;
    // All three must hold: a copy was made, the error is a write or space failure, and
    // DiskRoom::lacks finds too little room. Otherwise the original error is rethrown unchanged.
    if (placement.copied && writing && DiskRoom::lacks(needed, besidePlace)) {
      throw NemoImportError::noSpace(needed, besidePlace);
    }
    throw;
  }
}

}  // namespace velnor

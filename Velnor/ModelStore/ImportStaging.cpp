#include "Velnor/ModelStore/ImportStaging.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <regex>
#include <string>
#include <system_error>
#include <vector>

#include "Velnor/ModelStore/NemoImportError.h"
#include "Velnor/Shared/AppLogger.h"

namespace velnor {
namespace {

namespace fs = std::filesystem;

const AppLogger& logger() {
  static const AppLogger instance("NemoImport");
  return instance;
}

[[noreturn]] void writeFailed(const std::string& what, const std::error_code& error) {
  throw NemoImportError::writeFailed(what + " (" + error.message() + ")");
}

std::error_code lastError() {
  return {errno, std::generic_category()};
}

// The lock every import of a models folder shares: flock on the folder itself, so that nothing
// is left on disk. -1 where the folder cannot be opened. Where the file system cannot lock,
// the exclusive lock is never had, so stale folders are never removed there: nothing would tell
// whether an import still uses them.
int openLock(const fs::path& models) {
  return ::open(models.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool lockExclusivelyNow(int lock) {
  return lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) == 0;
}

// Taken (or, from exclusive, turned) shared; a cleaner holds the exclusive lock only while it
// removes, so this waits for nothing longer.
void lockShared(int lock) {
  if (lock < 0) return;
  while (::flock(lock, LOCK_SH) != 0 && errno == EINTR) {
  }
}

std::string stagingPattern(const fs::path& place) {
  return (place.parent_path() / ("." + place.filename().string() + ".import-XXXXXX")).string();
}

// "." + folder name + ".import-" + mkdtemp's six characters, and ".old" for the folder that an
// exchange moved aside.
bool isStagingName(const std::string& name, const std::string& folder) {
  static const std::regex anyFolder(R"(\..+\.import-[A-Za-z0-9]{6}(\.old)?)");
  if (folder.empty()) return std::regex_match(name, anyFolder);
  const std::string prefix = "." + folder + ".import-";
  if (name.rfind(prefix, 0) != 0) return false;
  static const std::regex suffix(R"([A-Za-z0-9]{6}(\.old)?)");
  return std::regex_match(name.substr(prefix.size()), suffix);
}

// Folder names of any repository in the models folder; only the repository's own in the folder
// its link leads to, which is the user's.
void removeStaleIn(const fs::path& folder, const std::string& repositoryName) {
  std::error_code error;
  std::vector<fs::path> stale;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (isStagingName(entry.path().filename().string(), repositoryName)) {
      stale.push_back(entry.path());
    }
  }
  for (const fs::path& path : stale) {
    logger().info("Removing " + path.string() + ", left by an import that did not end");
    // remove_all never follows a link: a link is removed, not what it leads to.
    fs::remove_all(path, error);
    if (error) logger().warning("Cannot remove " + path.string() + ": " + error.message());
  }
}

void removeStaleUnderLock(const fs::path& repository) {
  removeStaleIn(repository.parent_path(), "");
  const fs::path place = ImportStaging::realPlace(repository);
  if (place.parent_path() != repository.parent_path()) {
    removeStaleIn(place.parent_path(), place.filename().string());
  }
}

}  // namespace

ImportStaging::ImportStaging(const fs::path& repository) : place_(realPlace(repository)) {
  std::error_code error;
  fs::create_directories(repository.parent_path(), error);
  if (error) writeFailed("cannot create " + repository.parent_path().string(), error);
  lock_ = openLock(repository.parent_path());
  if (lockExclusivelyNow(lock_)) removeStaleUnderLock(repository);
  lockShared(lock_);
  std::string pattern = stagingPattern(place_);
  if (::mkdtemp(pattern.data()) == nullptr) {
    const std::error_code failure = lastError();
    if (lock_ >= 0) ::close(lock_);
    writeFailed("cannot create a folder beside " + place_.string(), failure);
  }
  path_ = pattern;
}

ImportStaging::~ImportStaging() {
  std::error_code ignored;  // what is left of a failed import goes; nothing else can be done
  if (!path_.empty()) fs::remove_all(path_, ignored);
  if (lock_ >= 0) ::close(lock_);
}

void ImportStaging::commit() {
  std::error_code error;
  if (!fs::exists(fs::symlink_status(place_, error))) {
    fs::rename(path_, place_, error);
    if (error) writeFailed("cannot move the imported model to " + place_.string(), error);
    path_.clear();
    return;
  }
  if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, place_.c_str(), RENAME_EXCHANGE) == 0) {
    return;  // the old folder now lies at path_ and goes with the destructor
  }
  // No atomic exchange on this file system: the old folder steps aside first.
  const fs::path aside = path_.string() + ".old";
  fs::rename(place_, aside, error);
  if (error) writeFailed("cannot replace " + place_.string(), error);
  fs::rename(path_, place_, error);
  if (error) {
    std::error_code ignored;
    fs::rename(aside, place_, ignored);
    writeFailed("cannot move the imported model to " + place_.string(), error);
  }
  path_ = aside;
}

fs::path ImportStaging::realPlace(const fs::path& repository) {
  std::error_code error;
  if (!fs::is_symlink(fs::symlink_status(repository, error))) return repository;
  const fs::path resolved = fs::canonical(repository, error);
  if (!error) return resolved;
  // A link to a folder that is not there yet: the folder is made where the link points.
  fs::path target = fs::read_symlink(repository, error);
  if (error) return repository;
  if (target.is_relative()) target = repository.parent_path() / target;
  const fs::path place = fs::weakly_canonical(target, error);
  return error || !place.has_filename() ? repository : place;
}

void ImportStaging::removeStale(const fs::path& repository) {
  const int lock = openLock(repository.parent_path());
  if (lockExclusivelyNow(lock)) removeStaleUnderLock(repository);
  if (lock >= 0) ::close(lock);
}

}  // namespace velnor

#pragma once

#include <filesystem>

namespace velnor {

// The folder an import is built in before it takes the repository folder's place. It lies beside
// the repository folder's real place (where the user's link for the repository folder points,
// if there is one, so that the model lands on the disk the user chose) and is named
// ".<folder>.import-XXXXXX". It goes with the object, whatever the outcome.
//
// An import that was killed leaves its folder behind; the next import or download of the same
// models folder removes it. Imports hold a shared lock on the models folder while their staging
// folders exist, and stale ones are removed only under the exclusive lock, taken without waiting:
// a folder that a running import (in this or another process) builds is never removed.
class ImportStaging {
 public:
  // Throws NemoImportError (writeFailed) when the folder cannot be made.
  explicit ImportStaging(const std::filesystem::path& repository);
  ~ImportStaging();
  ImportStaging(const ImportStaging&) = delete;
  ImportStaging& operator=(const ImportStaging&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Puts the folder in the repository's real place; what lay there before goes with the object.
  // Throws NemoImportError (writeFailed).
  void commit();

  // The repository folder itself or, when it is a link, the folder the link leads to (which
  // need not exist yet).
  static std::filesystem::path realPlace(const std::filesystem::path& repository);

  // Removes the staging folders that no running import uses, beside the repository folder and
  // beside its real place. Never follows a link: a link named like a staging folder is removed
  // itself. Does nothing while another import of the models folder runs.
  static void removeStale(const std::filesystem::path& repository);

 private:
  std::filesystem::path place_;
  std::filesystem::path path_;
  int lock_ = -1;
};

}  // namespace velnor

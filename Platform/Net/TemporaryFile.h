#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace platform {

// A file that a transfer writes into and that disappears with the value unless it was moved into
// place. A rejected or failed transfer therefore leaves nothing behind.
class TemporaryFile {
 public:
  // Creates an empty file with a unique name in the folder; throws std::system_error.
  static TemporaryFile create(const std::filesystem::path& directory,
                              const std::string& prefix = "murmel-download");
  // Creates the file at exactly this path, emptying a file left there (a partial file named after
  // what it will become); never through a link. Throws std::system_error.
  static TemporaryFile createAt(const std::filesystem::path& path);

  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&& other) noexcept;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();

  // Empty once the file has been moved away.
  const std::filesystem::path& path() const { return path_; }

  // Appends; throws std::system_error.
  void write(const char* data, size_t size);
  // Drops everything written so far (a redirect's body, for example).
  void truncate();
  std::uintmax_t size() const;

  // Moves the file to the destination, replacing a file there. Within one file system this is a
  // rename; across file systems (EXDEV) the content is copied to a hidden file beside the
  // destination that is then renamed, so the destination never holds a partial file. Throws
  // std::filesystem::filesystem_error and then leaves the destination as it was.
  void moveTo(const std::filesystem::path& destination);

 private:
  TemporaryFile(std::filesystem::path path, int descriptor)
      : path_(std::move(path)), fd_(descriptor) {}
  void closeDescriptor();
  void discard();

  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace platform

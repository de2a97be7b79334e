#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace platform {

// A file opened for reading only once it is known to be a regular file. The open itself never
// blocks: a named pipe or a device put where a file belongs would otherwise hang whoever opens
// it until something writes to it. The check runs on the opened descriptor, so the file cannot
// be swapped between check and use.
class RegularFile {
 public:
  // Why a file could not be opened: `notRegular` when the path names something else than a
  // regular file, otherwise the system's error number.
  class OpenError : public std::runtime_error {
   public:
    OpenError(bool notRegular, int errorNumber, const std::string& message)
        : std::runtime_error(message), notRegular_(notRegular), errorNumber_(errorNumber) {}
    bool notRegular() const { return notRegular_; }
    int errorNumber() const { return errorNumber_; }

   private:
    bool notRegular_;
    int errorNumber_;
  };

  // Throws OpenError.
  explicit RegularFile(const std::filesystem::path& path);
  ~RegularFile();
  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&&) = delete;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  int descriptor() const { return descriptor_; }
  // The size when it was opened.
  std::int64_t size() const { return size_; }
  // Up to `count` bytes from the start; fewer when the file is shorter. Throws std::system_error.
  std::string readPrefix(std::size_t count) const;
  // The whole file as it is now. Throws std::system_error.
  std::string readAll() const;

 private:
  int descriptor_ = -1;
  std::int64_t size_ = 0;
};

}  // namespace platform

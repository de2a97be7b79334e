/*
 * Owns a file on disk through its path and an open write descriptor, and removes the file when the
 * value is destroyed or reassigned unless moveTo has handed it over. create and createAt open the
 * file, write and truncate go through the descriptor, and moveTo closes the descriptor before
 * renaming or copying. A moved-from value holds an empty path and descriptor -1, so destroying it
 * removes nothing.
 */
#include "Platform/Net/TemporaryFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

namespace platform {
namespace {

// mkstemp() over "<directory>/<prefix>XXXXXX"; returns the path and the open descriptor.
std::pair<std::filesystem::path, int> makeUnique(const std::filesystem::path& directory,
                                                 const std::string& prefix) {
  std::string pattern = (directory / (prefix + "XXXXXX")).string();
  // mkstemp rewrites the trailing XXXXXX in place, so it needs a mutable, NUL-terminated copy of
  // the pattern.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const int fd = mkstemp(buffer.data());
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "mkstemp " + pattern);
  return {std::filesystem::path(buffer.data()), fd};
}

void throwFilesystemError(const std::string& what, const std::filesystem::path& from,
                          const std::filesystem::path& to, int error) {
  throw std::filesystem::filesystem_error(what, from, to,
                                          std::error_code(error, std::generic_category()));
}

}  // namespace

TemporaryFile TemporaryFile::create(const std::filesystem::path& directory,
                                    const std::string& prefix) {
  auto [path, fd] = makeUnique(directory, prefix);
  return TemporaryFile(std::move(path), fd);
}

TemporaryFile TemporaryFile::createAt(const std::filesystem::path& path) {
  // O_TRUNC empties a leftover file, O_NOFOLLOW refuses a symbolic link as the last path
  // component, and 0600 keeps the file private to its owner.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + path.string());
  return TemporaryFile(path, fd);
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_) {
  other.path_.clear();
  other.fd_ = -1;
}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
  if (this != &other) {
    // The file this value held is removed before it takes over the other's.
    discard();
    path_ = std::move(other.path_);
    fd_ = other.fd_;
    other.path_.clear();
    other.fd_ = -1;
  }
  return *this;
}

TemporaryFile::~TemporaryFile() {
  discard();
}

void TemporaryFile::discard() {
  closeDescriptor();
  if (!path_.empty()) {
    std::error_code ignored;  // Nothing sensible is left to do when the temporary cannot go.
    std::filesystem::remove(path_, ignored);
    path_.clear();
  }
}

void TemporaryFile::closeDescriptor() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

void TemporaryFile::write(const char* data, size_t size) {
  // write may store fewer bytes than asked, so the loop continues from where the last call
  // stopped; EINTR simply retries.
  while (size > 0) {
    const ssize_t written = ::write(fd_, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "write " + path_.string());
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
}

void TemporaryFile::truncate() {
  // Seeking back is needed as well, since the descriptor keeps its position and the next write
  // would otherwise leave a hole before the new data.
  if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) < 0) {
    throw std::system_error(errno, std::generic_category(), "truncate " + path_.string());
  }
}

std::uintmax_t TemporaryFile::size() const {
  return std::filesystem::file_size(path_);
}

void TemporaryFile::moveTo(const std::filesystem::path& destination) {
  closeDescriptor();
  if (std::rename(path_.c_str(), destination.c_str()) == 0) {
    path_.clear();
    return;
  }
  // Any failure other than crossing file systems is reported as it stands, and the source file is
  // kept.
  if (errno != EXDEV) throwFilesystemError("Cannot move file", path_, destination, errno);

  const auto folder =
      destination.parent_path().empty() ? std::filesystem::path(".") : destination.parent_path();
  // The staging file sits in the destination's folder so that the final rename stays on one file
  // system. For example, "/m/a.bin" is staged as "/m/.a.bin.XXXXXX".
  auto [staging, stagingFd] = makeUnique(folder, "." + destination.filename().string() + ".");
  ::close(stagingFd);
  try {
    std::filesystem::copy_file(path_, staging, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::rename(staging, destination);
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(staging, ignored);
    throw;
  }
  // The copy is in place, so the source is closed and removed and the path cleared.
  discard();
}

}  // namespace platform

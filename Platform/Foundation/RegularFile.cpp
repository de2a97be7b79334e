/*
 * Wraps one read-only descriptor of a regular file: the constructor opens and checks it, reads use
 * pread at explicit offsets so they neither move nor depend on the file position, and the owning
 * object closes it.
 */
#include "Platform/Foundation/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace platform {

RegularFile::RegularFile(const std::filesystem::path& path) {
  // O_NOCTTY keeps a terminal opened here from becoming the controlling terminal; O_CLOEXEC keeps
  // the descriptor out of programs this process starts.
  descriptor_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (descriptor_ < 0) {
    const int failure = errno;
    throw OpenError(false, failure, std::strerror(failure));
  }
  struct stat status {};
  if (::fstat(descriptor_, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(descriptor_);
    throw OpenError(true, 0, "not a regular file");
  }
  size_ = static_cast<std::int64_t>(status.st_size);
}

RegularFile::~RegularFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : descriptor_(other.descriptor_), size_(other.size_) {
  // -1 makes the moved-from destructor skip the close.
  other.descriptor_ = -1;
}

std::string RegularFile::readPrefix(std::size_t count) const {
  std::string bytes(count, '\0');
  std::size_t filled = 0;
  // pread may return fewer bytes than asked for, so it is repeated at the next offset; zero means
  // the file ended.
  while (filled < count) {
    const ssize_t read =
        ::pread(descriptor_, bytes.data() + filled, count - filled, static_cast<off_t>(filled));
    if (read == 0) break;
    if (read < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category());
    }
    filled += static_cast<std::size_t>(read);
  }
  bytes.resize(filled);
  return bytes;
}

std::string RegularFile::readAll() const {
  std::string bytes;
  char buffer[65536];
  for (off_t offset = 0;;) {
    const ssize_t read = ::pread(descriptor_, buffer, sizeof buffer, offset);
    // Reads until end of file rather than up to size_, so bytes added since the open are included.
    if (read == 0) return bytes;
    if (read < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category());
    }
    bytes.append(buffer, static_cast<std::size_t>(read));
    offset += read;
  }
}

}  // namespace platform

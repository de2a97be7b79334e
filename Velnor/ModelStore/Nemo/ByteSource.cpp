/*
 * Reads exact byte ranges of a checkpoint, either from an open file with pread or from memory.
 * Both readers first pass every request through checkRange, so a range past the end is reported as
 * a malformed file rather than returned short. The file reader then loops on pread until the whole
 * count has arrived.
 */
#include "Velnor/ModelStore/Nemo/ByteSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Velnor/ModelStore/NemoImportError.h"

namespace velnor::nemo {

namespace {

void checkRange(std::uint64_t size, std::uint64_t offset, std::size_t count) {
  // Compares count with size - offset instead of adding offset + count, so no sum can wrap; e.g.
  // size 100, offset 90, count 20 fails because 20 > 10.
  if (offset > size || count > size - offset) {
    throw NemoImportError::malformedFile(
        "a read of " + std::to_string(count) + " bytes at offset " + std::to_string(offset) +
        " runs past the end of the file (" + std::to_string(size) + " bytes)");
  }
}

}  // namespace

FileByteSource::FileByteSource(const std::filesystem::path& file) : path_(file) {
  // Opened without blocking: a named pipe in place of the file would otherwise hang the import.
  descriptor_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (descriptor_ < 0) {
    throw NemoImportError::unreadableFile("cannot open " + file.string() + " (" +
                                          std::strerror(errno) + ")");
  }
  struct stat status {};
  if (::fstat(descriptor_, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(descriptor_);
    throw NemoImportError::unreadableFile(file.string() + " is not a regular file");
  }
  size_ = static_cast<std::uint64_t>(status.st_size);
}

FileByteSource::~FileByteSource() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

void FileByteSource::readInto(std::uint64_t offset, char* into, std::size_t count) const {
  checkRange(size_, offset, count);
  std::size_t filled = 0;
  while (filled < count) {
    const ssize_t got =
        ::pread(descriptor_, into + filled, count - filled, static_cast<off_t>(offset + filled));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      throw NemoImportError::unreadableFile("cannot read " + path_.string() + " (" +
                                            std::strerror(errno) + ")");
    }
    // pread returns 0 only at end of file, and the range was checked against the size taken at
    // open, so a zero here means the file shrank.
    if (got == 0) {
      throw NemoImportError::unreadableFile(path_.string() + " became shorter while it was read");
    }
    filled += static_cast<std::size_t>(got);
  }
}

std::string FileByteSource::read(std::uint64_t offset, std::size_t count) const {
  // Checked before the string is allocated, so a huge count past the end throws without reserving
  // that memory.
  checkRange(size_, offset, count);
  std::string bytes(count, '\0');
  readInto(offset, bytes.data(), count);
  return bytes;
}

std::string MemoryByteSource::read(std::uint64_t offset, std::size_t count) const {
  checkRange(bytes_.size(), offset, count);
  return std::string(bytes_.substr(static_cast<std::size_t>(offset), count));
}

}  // namespace velnor::nemo

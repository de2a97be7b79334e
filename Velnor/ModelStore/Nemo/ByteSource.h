#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace velnor::nemo {

// A stretch of a source: where it starts and how many bytes it holds.
struct ByteRange {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;

  std::uint64_t end() const { return offset + size; }
  // True when [offset, offset + count) lies inside this range; overflow-safe.
  bool holds(std::uint64_t start, std::uint64_t count) const {
    return start >= offset && start - offset <= size && count <= size - (start - offset);
  }
};

// Random access to the bytes of a checkpoint. The readers never extract anything: they read
// headers through a source and record where the data lies.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t size() const = 0;
  // Exactly `count` bytes at `offset`. Throws NemoImportError (malformedFile) for a range past
  // the end, (unreadableFile) when reading fails.
  virtual std::string read(std::uint64_t offset, std::size_t count) const = 0;

  ByteRange whole() const { return {0, size()}; }
};

// A file read with pread, never mapped: reading a checkpoint through leaves no trace in the
// process's memory beyond the bytes asked for.
class FileByteSource final : public ByteSource {
 public:
  // Throws NemoImportError (unreadableFile) when the path is not a readable regular file.
  explicit FileByteSource(const std::filesystem::path& file);
  ~FileByteSource() override;
  FileByteSource(const FileByteSource&) = delete;
  FileByteSource& operator=(const FileByteSource&) = delete;

  std::uint64_t size() const override { return size_; }
  std::string read(std::uint64_t offset, std::size_t count) const override;
  // Reads into `into` without the range check's copy; for the hash pass.
  void readInto(std::uint64_t offset, char* into, std::size_t count) const;
  int descriptor() const { return descriptor_; }

 private:
  std::filesystem::path path_;
  int descriptor_ = -1;
  std::uint64_t size_ = 0;
};

// Bytes held in memory (tests and fuzzing).
class MemoryByteSource final : public ByteSource {
 public:
  explicit MemoryByteSource(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::string read(std::uint64_t offset, std::size_t count) const override;

 private:
  std::string_view bytes_;
};

}  // namespace velnor::nemo

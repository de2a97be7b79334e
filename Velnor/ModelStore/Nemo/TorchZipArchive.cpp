/*
 * Indexes a stored (uncompressed) zip archive lying inside a range of a ByteSource, as PyTorch
 * writes its checkpoints, without reading any record data. ZipReader finds the end record by
 * scanning back over the longest possible comment and follows a ZIP64 locator when one is present.
 * DirectoryCursor then feeds central-directory entries to readEntry, which checks each one against
 * its local header and notes its span. read requires every name to sit under one shared top
 * folder, strips that folder, refuses duplicates, and lastly has checkDisjoint compare the spans.
 * Offsets inside ZipReader are relative to the range; only returned records carry absolute
 * offsets.
 */
#include "Velnor/ModelStore/Nemo/TorchZipArchive.h"

#include <algorithm>
#include <set>

#include "Velnor/ModelStore/NemoImportError.h"

namespace velnor::nemo {

namespace {

// Zip signatures for the local header, central header, end record, ZIP64 end record and ZIP64
// locator; the byte counts below are the fixed sizes of those structures, before any name, extra
// field or comment.
constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndRecord = 0x06054b50;
constexpr std::uint32_t kZip64EndRecord = 0x06064b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::uint64_t kEndRecordBytes = 22;
constexpr std::uint64_t kZip64LocatorBytes = 20;
constexpr std::uint64_t kZip64EndRecordBytes = 56;
constexpr std::uint64_t kCentralHeaderBytes = 46;
constexpr std::uint64_t kLocalHeaderBytes = 30;
// The end record's comment length is a 16-bit field, so the record lies within the last 22 + 65535
// bytes of the archive.
constexpr std::uint64_t kMaxComment = 0xFFFF;

// Little-endian value of `width` bytes from `at`, which the caller must keep inside `bytes`; e.g.
// bytes 50 4B 03 04 give 0x04034b50.
std::uint64_t little(std::string_view bytes, size_t at, size_t width) {
  std::uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) {
    value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return value;
}

// The central directory, read a window at a time: what it claims to hold is read only as far as
// its entries prove to be there, so a directory that claims gigabytes fails at its first broken
// entry instead of after reading them.
class DirectoryCursor {
 public:
  // `offset` is absolute in the source; the directory lies inside the archive.
  DirectoryCursor(const ByteSource& source, std::uint64_t offset, std::uint64_t size)
      : source_(source), offset_(offset), size_(size) {}

  bool atEnd() const { return position_ == size_; }
  std::uint64_t remaining() const { return size_ - position_; }

  // The next `count` bytes (at most `remaining()`), valid until the next call.
  std::string_view take(std::uint64_t count) {
    // A new window is read only when the request runs past the current one. It starts at position_
    // and spans at least kWindow, capped at what remains, so many small takes share one read. A
    // view from an earlier take is invalidated when window_ is replaced, which is why readEntry
    // copies the fixed header before taking the variable part.
    if (position_ + count > windowStart_ + window_.size()) {
      windowStart_ = position_;
      window_ = source_.read(offset_ + position_,
                             static_cast<size_t>(std::min(remaining(), std::max(count, kWindow))));
    }
    const std::string_view taken = std::string_view(window_).substr(
        static_cast<size_t>(position_ - windowStart_), static_cast<size_t>(count));
    position_ += count;
    return taken;
  }

 private:
  // PyTorch's directory holds one short entry per storage (some 70 bytes each): a real one is
  // read at once.
  static constexpr std::uint64_t kWindow = std::uint64_t{1} << 20;

  // Held by reference: the ByteSource must outlive the cursor.
  const ByteSource& source_;
  std::uint64_t offset_;
  std::uint64_t size_;
  std::uint64_t position_ = 0;
  std::uint64_t windowStart_ = 0;
  std::string window_;
};

// Where a record lies in its archive, from its local header to the end of its data.
struct RecordSpan {
  // From the local header to the end of the data, both relative to the archive, so the span covers
  // the header, name, extra field and data.
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::string name;
};

// Holds references to its source, label and limits, so it must not outlive the read call that
// creates it; spans_ grows as entries are read and is checked once at the end.
class ZipReader {
 public:
  ZipReader(const ByteSource& source, ByteRange range, const std::string& label,
            const TorchZipArchive::Limits& limits)
      : source_(source), range_(range), label_(label), limits_(limits) {}

  [[noreturn]] void malformed(const std::string& detail) const {
    throw NemoImportError::malformedFile(label_ + " " + detail);
  }
  [[noreturn]] void unsupported(const std::string& detail) const {
    throw NemoImportError::unsupportedModel(label_ + " " + detail);
  }

  // Bytes at an offset relative to the start of the archive, inside it.
  std::string bytesAt(std::uint64_t offset, std::uint64_t count, const char* what) const {
    // Written with a subtraction so that offset + count cannot overflow on a huge 64-bit value.
    if (offset > range_.size || count > range_.size - offset) {
      malformed("has " + std::string(what) + " past the end of its archive member");
    }
    return source_.read(range_.offset + offset, static_cast<size_t>(count));
  }

  struct Directory {
    std::uint64_t entries = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t end = 0;  // where the directory must end: the first end record
  };

  Directory findDirectory() const {
    if (range_.size < kEndRecordBytes) malformed("is too short to be a zip archive");
    // Only this tail can hold the end record, since its comment is at most 65535 bytes long.
    const std::uint64_t tail = std::min<std::uint64_t>(range_.size, kEndRecordBytes + kMaxComment);
    const std::string bytes = bytesAt(range_.size - tail, tail, "its end record");
    // The end record is the last one whose comment reaches exactly to the end.
    for (std::uint64_t at = tail - kEndRecordBytes + 1; at-- > 0;) {
      if (little(bytes, at, 4) != kEndRecord) continue;
      // The comment length at +20 must equal the bytes after the record: with a 10-byte comment
      // the record starts at tail − 32, and 32 − 22 = 10. A signature that merely appears inside a
      // comment fails this test.
      if (little(bytes, at + 20, 2) != tail - at - kEndRecordBytes) continue;
      return readEndRecord(bytes.substr(at, kEndRecordBytes), range_.size - tail + at);
    }
    malformed("is not a zip archive (no end record)");
  }

  Directory readEndRecord(std::string_view end, std::uint64_t endOffset) const {
    // The disk number and the directory's disk must both be zero, and below, the entries on this
    // disk must equal the total.
    if (little(end, 4, 2) != 0 || little(end, 6, 2) != 0) unsupported("is split over disks");
    Directory directory{.entries = little(end, 10, 2),
                        .offset = little(end, 16, 4),
                        .size = little(end, 12, 4),
                        .end = endOffset};
    if (little(end, 8, 2) != directory.entries) unsupported("is split over disks");
    // A ZIP64 locator sits in the 20 bytes just before the end record; when present, its record
    // supplies all the values and the 32-bit ones are dropped.
    if (endOffset >= kZip64LocatorBytes) {
      const std::string locator =
          bytesAt(endOffset - kZip64LocatorBytes, kZip64LocatorBytes, "its ZIP64 locator");
      if (little(locator, 0, 4) == kZip64Locator) return readZip64(locator, endOffset);
    }
    // A saturated 16- or 32-bit field means the real value lives in a ZIP64 record, which this
    // archive lacks.
    if (directory.entries == 0xFFFF || directory.offset == 0xFFFFFFFF ||
        directory.size == 0xFFFFFFFF) {
      malformed("needs a ZIP64 end record but has none");
    }
    return directory;
  }

  Directory readZip64(std::string_view locator, std::uint64_t endOffset) const {
    // The locator must name disk 0 for the ZIP64 record and a total of one disk.
    if (little(locator, 4, 4) != 0 || little(locator, 16, 4) != 1) {
      unsupported("is split over disks");
    }
    const std::uint64_t at = little(locator, 8, 8);
    // The ZIP64 end record must fit whole between its offset and the locator; both checks are
    // subtractions, so a huge offset cannot wrap around.
    if (at > endOffset - kZip64LocatorBytes ||
        endOffset - kZip64LocatorBytes - at < kZip64EndRecordBytes) {
      malformed("has its ZIP64 end record outside the archive");
    }
    const std::string record = bytesAt(at, kZip64EndRecordBytes, "its ZIP64 end record");
    if (little(record, 0, 4) != kZip64EndRecord) malformed("has a broken ZIP64 end record");
    // Both disk numbers must be zero, and the entries on this disk (at 24) must equal the total
    // (at 32).
    if (little(record, 16, 4) != 0 || little(record, 20, 4) != 0 ||
        little(record, 24, 8) != little(record, 32, 8)) {
      unsupported("is split over disks");
    }
    // `end` is the ZIP64 record's own offset: read requires the central directory to end exactly
    // there.
    return {.entries = little(record, 32, 8),
            .offset = little(record, 48, 8),
            .size = little(record, 40, 8),
            .end = at};
  }

  // Sizes and the offset that the 32-bit fields mark as 0xFFFFFFFF come from the ZIP64 extra
  // field, in this order.
  void applyZip64Extra(std::string_view extra, std::uint64_t& size, std::uint64_t& compressed,
                       std::uint64_t& offset, const std::string& name) const {
    // Walks the extra field's id and length blocks, skipping every id but 0x0001 by its length;
    // trailing bytes too short for a block header are ignored.
    for (size_t at = 0; at + 4 <= extra.size();) {
      const std::uint64_t id = little(extra, at, 2);
      const std::uint64_t length = little(extra, at + 2, 2);
      // at + 4 is at most the field's size here, so the subtraction cannot underflow.
      if (length > extra.size() - at - 4) malformed("has a broken extra field for " + name);
      if (id == 0x0001) {
        std::string_view field = extra.substr(at + 4, length);
        // Only saturated values take 8 bytes, always in the order size, compressed size, offset:
        // if just the offset is saturated, the field's first 8 bytes are the offset.
        for (std::uint64_t* value : {&size, &compressed, &offset}) {
          if (*value != 0xFFFFFFFF) continue;
          if (field.size() < 8) malformed("has a short ZIP64 field for " + name);
          *value = little(field, 0, 8);
          field.remove_prefix(8);
        }
      }
      at += 4 + length;
    }
  }

  ZipRecord readEntry(DirectoryCursor& directory, const Directory& layout) {
    // Both the fixed and the variable part are checked against remaining() before they are taken,
    // so a short directory fails here rather than reading past its end.
    if (directory.remaining() < kCentralHeaderBytes) malformed("has a broken central directory");
    const std::string entry(directory.take(kCentralHeaderBytes));
    if (little(entry, 0, 4) != kCentralHeader) malformed("has a broken central directory");
    const std::uint64_t flags = little(entry, 8, 2);
    const std::uint64_t method = little(entry, 10, 2);
    std::uint64_t compressed = little(entry, 20, 4);
    std::uint64_t size = little(entry, 24, 4);
    const std::uint64_t nameLength = little(entry, 28, 2);
    const std::uint64_t extraLength = little(entry, 30, 2);
    const std::uint64_t commentLength = little(entry, 32, 2);
    std::uint64_t localOffset = little(entry, 42, 4);
    // The name, extra field and comment follow the 46 fixed bytes; the comment is taken only to
    // skip it.
    const std::uint64_t variable = nameLength + extraLength + commentLength;
    if (directory.remaining() < variable) malformed("has a broken central directory");
    const std::string_view fields = directory.take(variable);
    const std::string name(fields.substr(0, nameLength));
    const std::string_view extra = fields.substr(nameLength, extraLength);
    if (name.size() > limits_.maxNameBytes) malformed("has a record with an oversized name");
    const std::string quoted = NemoImportError::quoted(name);
    // ZIP64 values are applied first, so the checks below see the 64-bit sizes and offset.
    applyZip64Extra(extra, size, compressed, localOffset, quoted);
    if (flags & 0x0001) unsupported("has the encrypted record " + quoted);
    if (method != 0) {
      unsupported("has the compressed record " + quoted + " (method " + std::to_string(method) +
                  "); PyTorch stores its records uncompressed");
    }
    // A stored record must give the same compressed and uncompressed size.
    if (compressed != size) malformed("gives two sizes for the stored record " + quoted);
    // The data starts after the local header's own name and extra field, whose length may differ
    // from the central one.
    const std::uint64_t dataOffset = localDataOffset(localOffset, name, quoted);
    if (dataOffset > range_.size || size > range_.size - dataOffset) {
      malformed("has the record " + quoted + " running past the end of its archive member");
    }
    // Each record must end at or before the start of the central directory.
    if (dataOffset > layout.offset || size > layout.offset - dataOffset) {
      malformed("has the record " + quoted + " overlapping its central directory");
    }
    spans_.push_back({localOffset, dataOffset + size, name});
    // The data offset becomes absolute by adding range_.offset; the CRC-32 at 16 is passed along
    // as read.
    return {
        name, {range_.offset + dataOffset, size}, static_cast<std::uint32_t>(little(entry, 16, 4))};
  }

  // No two records share a byte: a record read through another's data (or its header) is no
  // archive PyTorch writes.
  void checkDisjoint() {
    // After sorting by start, each span is compared with the one just before it: [0,100) followed
    // by [90,200) fails because 90 < 100.
    std::sort(spans_.begin(), spans_.end(),
              [](const RecordSpan& a, const RecordSpan& b) { return a.start < b.start; });
    for (size_t i = 1; i < spans_.size(); ++i) {
      if (spans_[i].start < spans_[i - 1].end) {
        malformed("has the records " + NemoImportError::quoted(spans_[i - 1].name) + " and " +
                  NemoImportError::quoted(spans_[i].name) + " overlapping");
      }
    }
  }

  std::uint64_t localDataOffset(std::uint64_t localOffset, const std::string& name,
                                const std::string& quoted) const {
    // The 30 fixed bytes of the local header must fit before any of their fields are read.
    if (localOffset > range_.size || range_.size - localOffset < kLocalHeaderBytes) {
      malformed("has the record " + quoted + " running past the end of its archive member");
    }
    const std::string local = bytesAt(localOffset, kLocalHeaderBytes, "a local header");
    if (little(local, 0, 4) != kLocalHeader) malformed("has a broken local header for " + quoted);
    // The local header's method must be 0 as well, whatever the central entry claimed.
    if (little(local, 8, 2) != 0) {
      unsupported("has the compressed record " + quoted +
                  "; PyTorch stores its records "
                  "uncompressed");
    }
    const std::uint64_t nameLength = little(local, 26, 2);
    const std::uint64_t extraLength = little(local, 28, 2);
    const std::string localName =
        bytesAt(localOffset + kLocalHeaderBytes, nameLength, "a local header");
    // The central and local names must match byte for byte.
    if (localName != name) malformed("names the record " + quoted + " differently in two places");
    return localOffset + kLocalHeaderBytes + nameLength + extraLength;
  }

  const ByteSource& source_;
  ByteRange range_;
  // label_ and limits_ refer to read's arguments and live only as long as that call.
  const std::string& label_;
  const TorchZipArchive::Limits& limits_;
  std::vector<RecordSpan> spans_;
};

}  // namespace

TorchZipArchive TorchZipArchive::read(const ByteSource& source, ByteRange range,
                                      const std::string& label, const Limits& limits) {
  ZipReader reader(source, range, label, limits);
  const auto directory = reader.findDirectory();
  // The entry count is checked before any entry is read, so a huge claim fails at once.
  if (directory.entries > limits.maxRecords) {
    reader.malformed("has more than " + std::to_string(limits.maxRecords) + " records");
  }
  // The directory must end exactly where the (ZIP64) end record begins: with offset 1000 and end
  // 1500, its size must be 500.
  if (directory.offset > directory.end || directory.size != directory.end - directory.offset) {
    reader.malformed("has its central directory in the wrong place");
  }
  // An entry takes at most 46 bytes plus three 16-bit lengths of 65535 each, so with 2 entries
  // anything above 2 × 196651 = 393302 bytes is refused.
  if (directory.size > limits.maxDirectoryBytes ||
      directory.size > directory.entries * (kCentralHeaderBytes + 3 * 0xFFFF)) {
    reader.malformed("has an oversized central directory");
  }
  DirectoryCursor cursor(source, range.offset + directory.offset, directory.size);
  TorchZipArchive archive;
  std::set<std::string, std::less<>> seen;
  // Entries are read one at a time, so a directory that claims more than it holds fails at its
  // first missing entry.
  for (std::uint64_t i = 0; i < directory.entries; ++i) {
    ZipRecord record = reader.readEntry(cursor, directory);
    // Every name must be "folder/rest" with a non-empty folder; the first record fixes the folder,
    // e.g. "archive/data.pkl" gives "archive", and all the others must share it.
    const size_t slash = record.name.find('/');
    if (slash == std::string::npos || slash == 0) {
      reader.malformed("has the record " + NemoImportError::quoted(record.name) +
                       " outside a top folder");
    }
    const std::string folder = record.name.substr(0, slash);
    if (i == 0) archive.folder_ = folder;
    if (folder != archive.folder_) {
      reader.malformed("has records in two top folders (" +
                       NemoImportError::quoted(archive.folder_) + " and " +
                       NemoImportError::quoted(folder) + ")");
    }
    // Names are kept relative to the folder, so callers look up "data.pkl", and duplicates are
    // judged after the folder is stripped.
    record.name.erase(0, slash + 1);
    if (!seen.insert(record.name).second) {
      reader.malformed("holds the record " + NemoImportError::quoted(record.name) + " twice");
    }
    archive.records_.push_back(std::move(record));
  }
  // The declared entries must use up every byte of the directory; bytes left over mean the count
  // and the size disagree.
  if (!cursor.atEnd()) reader.malformed("has a broken central directory");
  // Runs only after every entry has been read, when spans_ holds all the records.
  reader.checkDisjoint();
  return archive;
}

// Linear search in directory order over names that no longer carry the top folder.
const ZipRecord* TorchZipArchive::find(std::string_view name) const {
  for (const ZipRecord& record : records_) {
    if (record.name == name) return &record;
  }
  return nullptr;
}

}  // namespace velnor::nemo

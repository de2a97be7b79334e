/*
 * Walks an uncompressed ustar archive one header at a time through a ByteSource, recording the
 * name and data range of each regular file without reading any member data. Each 512-byte header
 * must carry the ustar mark and a valid checksum, and its size field decides where the next header
 * starts. A PAX extended header ('x') holds a path and size in `pending`, which override only the
 * next file or directory header and are then cleared. Directories, empty names and "." are
 * skipped, and every other entry type is refused. The walk must reach an all-zero block, or the
 * file counts as cut short; find then searches the recorded members in archive order.
 */
#include "Velnor/ModelStore/Nemo/TarArchive.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <set>

#include "Velnor/ModelStore/NemoImportError.h"

namespace velnor::nemo {

namespace {

// Headers and member data are laid out in 512-byte blocks, and data is padded up to the next whole
// block.
constexpr std::uint64_t kBlock = 512;

// Damaged or inconsistent archives are reported as malformed files; refuseTar below reports
// well-formed tar features this reader declines as unsupported models.
[[noreturn]] void brokenTar(const std::string& detail) {
  throw NemoImportError::malformedFile("the .nemo archive " + detail);
}

[[noreturn]] void refuseTar(const std::string& detail) {
  throw NemoImportError::unsupportedModel("the .nemo archive " + detail);
}

// A NUL- or space-terminated octal field; base-256 and garbage are refused.
std::uint64_t octalField(std::string_view field, const char* what, std::uint64_t headerOffset) {
  std::uint64_t value = 0;
  size_t at = 0;
  while (at < field.size() && field[at] == ' ') ++at;
  // A field with no octal digit at all, such as one that is all NUL, is refused below rather than
  // read as zero.
  bool digits = false;
  for (; at < field.size() && field[at] >= '0' && field[at] <= '7'; ++at) {
    // Guards the multiply by 8: above UINT64_MAX >> 3, one more digit would overflow.
    if (value > (UINT64_MAX >> 3)) brokenTar("has an oversized " + std::string(what) + " field");
    value = value * 8 + static_cast<std::uint64_t>(field[at] - '0');
    digits = true;
  }
  // After the digits only spaces and NULs may follow, so a base-256 field or a stray character
  // fails here; e.g. "0000644 \0" gives 420.
  for (; at < field.size(); ++at) {
    if (field[at] != ' ' && field[at] != '\0') {
      brokenTar("has a " + std::string(what) + " field that is not an octal number in the header " +
                "at offset " + std::to_string(headerOffset));
    }
  }
  if (!digits) {
    brokenTar("has an empty " + std::string(what) + " field in the header at offset " +
              std::to_string(headerOffset));
  }
  return value;
}

// The field up to its first NUL, or the whole field when no NUL is present, as ustar allows for a
// name of exactly 100 bytes.
std::string_view cString(std::string_view field) {
  const size_t end = field.find('\0');
  return end == std::string_view::npos ? field : field.substr(0, end);
}

void checkChecksum(std::string_view header, std::uint64_t offset) {
  // The sum is taken over the header with the 8-byte checksum field at 148 counted as eight
  // spaces, and both the unsigned and the signed-char sum are accepted.
  const std::uint64_t stored = octalField(header.substr(148, 8), "checksum", offset);
  std::uint64_t unsignedSum = 0;
  std::int64_t signedSum = 0;
  for (size_t i = 0; i < kBlock; ++i) {
    const char c = (i >= 148 && i < 156) ? ' ' : header[i];
    unsignedSum += static_cast<unsigned char>(c);
    signedSum += static_cast<signed char>(c);
  }
  if (stored != unsignedSum && static_cast<std::int64_t>(stored) != signedSum) {
    brokenTar("has a header with a wrong checksum at offset " + std::to_string(offset));
  }
}

// PAX records: "<length> <key>=<value>\n", the length counting the whole record.
struct PaxValues {
  std::optional<std::string> path;
  std::optional<std::uint64_t> size;
};

std::uint64_t decimalValue(std::string_view text, const char* what) {
  // Limited to 19 decimal digits, so the value stays below 10^19 and cannot overflow 64 bits.
  if (text.empty() || text.size() > 19) brokenTar(std::string("has a bad PAX ") + what + " value");
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') brokenTar(std::string("has a bad PAX ") + what + " value");
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

PaxValues parsePax(std::string_view records, bool global) {
  PaxValues values;
  // The length before the first space counts the whole record, itself and the newline included:
  // "19 path=model.ckpt\n" is 19 bytes, and the record below is the 15 bytes "path=model.ckpt".
  while (!records.empty()) {
    const size_t space = records.find(' ');
    if (space == std::string_view::npos || space == 0 || space > 19) {
      brokenTar("has a malformed PAX header record");
    }
    const std::uint64_t length = decimalValue(records.substr(0, space), "record length");
    // The length must exceed its digits and the space, fit in what remains and end on the newline,
    // which also keeps the substr below from underflowing.
    if (length <= space + 1 || length > records.size() || records[length - 1] != '\n') {
      brokenTar("has a PAX header record of a wrong length");
    }
    const std::string_view record = records.substr(space + 1, length - space - 2);
    records.remove_prefix(length);
    const size_t equals = record.find('=');
    if (equals == std::string_view::npos) brokenTar("has a PAX header record without '='");
    const std::string_view key = record.substr(0, equals);
    const std::string_view value = record.substr(equals + 1);
    // Sparse files are refused whichever kind of PAX header carries the key.
    if (key.starts_with("GNU.sparse.")) refuseTar("holds a sparse file");
    // Only path and size are used and other keys are ignored; a global header may not set them,
    // since it would apply to every later entry.
    if (key == "path" || key == "size") {
      if (global) refuseTar("has a global PAX header that sets " + std::string(key));
      if (key == "path") values.path = std::string(value);
      if (key == "size") values.size = decimalValue(value, "size");
    }
  }
  return values;
}

// "./model_config.yaml" and "model_config.yaml" name the same member.
std::string normalisedName(std::string name) {
  while (name.starts_with("./")) name.erase(0, 2);
  while (name.size() > 1 && name.ends_with('/')) name.pop_back();
  // E.g. "././a/b//" becomes "a/b"; "/" stays "/" for leavesArchive to refuse, and "./" becomes
  // empty and is skipped by read.
  return name;
}

// A name with a ".." part or a leading "/" would lead out of the folder the archive is unpacked
// into: no tar that NeMo writes has one.
bool leavesArchive(std::string_view name) {
  if (name.starts_with('/')) return true;
  // Every '/'-separated part is checked, the last one included: "a/../b" and ".." are refused
  // while "a..b" is not.
  for (size_t start = 0; start <= name.size();) {
    const size_t slash = std::min(name.find('/', start), name.size());
    if (name.substr(start, slash - start) == "..") return true;
    start = slash + 1;
  }
  return false;
}

std::string headerName(std::string_view header) {
  // The ustar name is the 155-byte prefix at 345, a slash, then the 100-byte name at 0; the prefix
  // is used only when it is not empty.
  const std::string_view name = cString(header.substr(0, 100));
  const std::string_view prefix = cString(header.substr(345, 155));
  if (prefix.empty()) return std::string(name);
  return std::string(prefix) + "/" + std::string(name);
}

// Labels the refused entry types for the error message; null makes read fall back to a generic
// wording.
const char* describeType(char type) {
  switch (type) {
    case '1':
      return "a hard link";
    case '2':
      return "a symbolic link";
    case '3':
    case '4':
      return "a device";
    case '6':
      return "a named pipe";
    case '7':
      return "a contiguous file";
    case 'S':
      return "a sparse file";
    case 'L':
    case 'K':
      return "a GNU long-name entry";
    default:
      return nullptr;
  }
}

}  // namespace

TarArchive TarArchive::read(const ByteSource& source, const Limits& limits) {
  const std::uint64_t size = source.size();
  // The gzip magic is checked before any tar parsing, so the error names the compression instead
  // of a bad header.
  if (size >= 2) {
    const std::string magic = source.read(0, 2);
    if (magic == "\x1f\x8b") {
      throw NemoImportError::unsupportedModel(
          "the .nemo file is a gzip-compressed archive (written by NeMo before 1.7); only "
          "uncompressed archives can be imported");
    }
  }
  if (size < kBlock) brokenTar("is too short (" + std::to_string(size) + " bytes)");

  TarArchive archive;
  std::set<std::string, std::less<>> seen;
  PaxValues pending;
  std::uint64_t position = 0;
  bool ended = false;
  // The condition keeps every header read whole; leaving the loop without having seen an all-zero
  // block means the file was cut short.
  for (std::size_t entries = 0; position <= size - kBlock; ++entries) {
    const std::string header = source.read(position, kBlock);
    if (std::all_of(header.begin(), header.end(), [](char c) { return c == '\0'; })) {
      ended = true;
      break;
    }
    // Every header costs a read, whatever it holds.
    if (entries == limits.maxEntries) {
      brokenTar("has more than " + std::to_string(limits.maxEntries) + " entries");
    }
    // Only five bytes are compared, so both "ustar\0" and "ustar " headers pass; GNU long-name
    // entries are refused later by their type.
    if (header.compare(257, 5, "ustar") != 0) {
      brokenTar("has a header without the ustar mark at offset " + std::to_string(position));
    }
    checkChecksum(header, position);
    const char type = header[156];
    std::uint64_t memberSize =
        octalField(std::string_view(header).substr(124, 12), "size", position);
    // A PAX size replaces the octal one only for a regular file, letting a member exceed what the
    // 12-byte octal field can hold.
    if (pending.size && (type == '0' || type == '\0')) memberSize = *pending.size;
    const std::uint64_t dataOffset = position + kBlock;
    // Written as a subtraction so nothing can overflow; dataOffset is at most size, because the
    // header block lay inside the file.
    if (memberSize > size - dataOffset) {
      brokenTar("has a member at offset " + std::to_string(position) +
                " whose data runs past the end of the file");
    }
    // Rounds up to whole blocks: 1000 bytes of data take 1024, so the next header lies at
    // dataOffset + 1024.
    const std::uint64_t padded = (memberSize + kBlock - 1) / kBlock * kBlock;
    const std::uint64_t next = padded > size - dataOffset
                                   ? size
                                   : dataOffset + padded;  // the last member may lack its pad

    // A global header is parsed only to check and refuse its records, and its values are dropped;
    // an 'x' header's values wait in `pending` for the next entry.
    if (type == 'x' || type == 'g') {
      if (memberSize > limits.maxExtendedHeaderBytes) brokenTar("has an oversized PAX header");
      const PaxValues values =
          parsePax(source.read(dataOffset, static_cast<size_t>(memberSize)), type == 'g');
      if (type == 'x') pending = values;
    } else if (type == '0' || type == '\0' || type == '5') {
      // A PAX path, when present, replaces the ustar name entirely, prefix included.
      std::string name = normalisedName(pending.path ? *pending.path : headerName(header));
      pending = {};
      if (name.size() > limits.maxNameBytes) brokenTar("has a member with an oversized name");
      if (leavesArchive(name)) {
        brokenTar("holds the member " + NemoImportError::quoted(name) +
                  ", whose name leads out of the archive's folder");
      }
      // Directories and the root are still checked for escaping names, but they are neither
      // recorded nor counted as duplicates.
      if (type == '5' || name.empty() || name == ".") {
        position = next;
        continue;
      }
      // Duplicates are judged after normalisation, so "./a" and "a" collide.
      if (!seen.insert(name).second) {
        brokenTar("holds the member " + NemoImportError::quoted(name) + " twice");
      }
      if (archive.members_.size() == limits.maxMembers) {
        brokenTar("has more than " + std::to_string(limits.maxMembers) + " members");
      }
      archive.members_.push_back({std::move(name), {dataOffset, memberSize}});
    } else {
      const char* what = describeType(type);
      const std::string name = pending.path ? *pending.path : headerName(header);
      refuseTar("holds " + std::string(what ? what : "an entry of an unknown type") + " (" +
                NemoImportError::quoted(name) + ")");
    }
    position = next;
  }
  if (!ended) brokenTar("ends without its end-of-archive blocks: the file is incomplete");
  return archive;
}

// Names are stored normalised, so a caller must pass them without a leading "./".
const TarMember* TarArchive::find(std::string_view name) const {
  for (const TarMember& member : members_) {
    if (member.name == name) return &member;
  }
  return nullptr;
}

}  // namespace velnor::nemo

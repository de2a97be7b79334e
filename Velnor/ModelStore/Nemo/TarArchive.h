#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "Velnor/ModelStore/Nemo/ByteSource.h"

namespace velnor::nemo {

// One regular file of the archive: its name (without a leading "./") and where its data lies in
// the source.
struct TarMember {
  std::string name;
  ByteRange data;
};

// The outer layer of a .nemo file: an uncompressed POSIX tar (ustar with PAX headers, as Python's
// tarfile writes it). Only the headers are read; members are recorded, never extracted.
// Accepted entries: regular files, directories, PAX extended and global headers, each with a
// valid checksum. Links, devices, sparse files, GNU extensions, repeated names, names that lead
// out of the archive's folder ("../", "/") and data past the end of the file are refused, as is a
// gzip-compressed archive (what NeMo wrote before 1.7).
class TarArchive {
 public:
  struct Limits {
    std::size_t maxEntries = 16384;  // headers of any kind
    std::size_t maxMembers = 4096;
    std::size_t maxExtendedHeaderBytes = std::size_t{1} << 20;
    std::size_t maxNameBytes = 4096;
  };

  // Throws NemoImportError.
  static TarArchive read(const ByteSource& source, const Limits& limits);
  static TarArchive read(const ByteSource& source) { return read(source, Limits{}); }

  const std::vector<TarMember>& members() const { return members_; }
  // The member of that name, or null.
  const TarMember* find(std::string_view name) const;

 private:
  std::vector<TarMember> members_;
};

}  // namespace velnor::nemo

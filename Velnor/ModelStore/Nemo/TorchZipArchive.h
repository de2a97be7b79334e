#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Velnor/ModelStore/Nemo/ByteSource.h"

namespace velnor::nemo {

// One record of the archive: its name below the archive's top folder ("data.pkl", "data/17"),
// where its bytes lie in the source, and the CRC-32 the archive gives for them.
struct ZipRecord {
  std::string name;
  ByteRange data;
  std::uint32_t crc32 = 0;
};

// The zip that PyTorch's torch.save writes (model_weights.ckpt inside a .nemo): one top folder,
// every record stored uncompressed, local headers without sizes (data descriptors follow), so
// sizes and offsets come from the central directory; a ZIP64 end record (always written by
// PyTorch) is read when present. Reads only the directory and the local headers of a range of
// the source, records where each record's bytes lie, and refuses compressed, encrypted or
// split archives, records outside the range or overlapping one another, and names outside the
// one top folder. A size the archive claims is read only as far as its bytes prove to be there.
class TorchZipArchive {
 public:
  // Far above what a checkpoint holds (a record per storage, some 70 bytes of directory each).
  struct Limits {
    std::size_t maxRecords = std::size_t{1} << 16;
    std::size_t maxNameBytes = 4096;
    std::uint64_t maxDirectoryBytes = std::uint64_t{16} << 20;
  };

  // `label` names the archive in messages ("model_weights.ckpt"). Throws NemoImportError.
  static TorchZipArchive read(const ByteSource& source, ByteRange range, const std::string& label,
                              const Limits& limits);
  static TorchZipArchive read(const ByteSource& source, ByteRange range, const std::string& label) {
    return read(source, range, label, Limits{});
  }

  const std::string& folder() const { return folder_; }
  const std::vector<ZipRecord>& records() const { return records_; }
  // The record of that name (below the top folder), or null.
  const ZipRecord* find(std::string_view name) const;

 private:
  std::string folder_;
  std::vector<ZipRecord> records_;
};

}  // namespace velnor::nemo

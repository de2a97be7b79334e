#include "Velnor/ModelStore/NemoImport.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "Velnor/ModelStore/CheckpointStamp.h"
#include "Velnor/ModelStore/DiskRoom.h"
#include "Velnor/ModelStore/ImportStaging.h"
#include "Velnor/ModelStore/Nemo/ByteSource.h"
#include "Velnor/ModelStore/Nemo/NemoBundleWriter.h"
#include "Velnor/ModelStore/Nemo/NemoCheckpoint.h"
#include "Velnor/Shared/AppLogger.h"
#include "Velnor/Shared/CancellationError.h"
#include "Velnor/Shared/NumberText.h"

namespace velnor {

namespace {

namespace fs = std::filesystem;
using nemo::FileByteSource;
using nemo::NemoCheckpoint;

constexpr std::size_t kHashChunk = std::size_t{8} << 20;
// The pieces the v3 decoder clears its cached decoder output at (sentence ends, by the engine's
// assumption; a real file is the first to show what they are).
constexpr std::array<int, 3> kV3SentenceEndIds = {7883, 7952, 7948};

const AppLogger& logger() {
  static const AppLogger instance("NemoImport");
  return instance;
}

// The version is told by the tokenizer: v2 has 1024 pieces (blank 1024), v3 8192 (blank 8192).
// That is all the engine's two decoders differ in: their blank id and v3's sentence-end ids.
// Everything the network kinds take as hyper-parameters (layers, heads, normalisation,
// x-scaling, biases, subsampling channels, the joint's width) is read from the configuration and
// checked against the tensors, so a model that differs there — the tone model — imports as
// either version; the widths the recogniser itself holds are checked in `describe`. The
// configuration must agree with the tokenizer (decoder.vocab_size, joint.num_classes, labels)
// and describe a TDT transducer; NemoCheckpoint checks both.
AsrModelVersion versionOf(const NemoCheckpoint& checkpoint) {
  const std::size_t pieces = checkpoint.vocabulary().size();
  if (pieces == 1024) return AsrModelVersion::v2;
  if (pieces == 8192) return AsrModelVersion::v3;
  throw NemoImportError::unsupportedModel("the tokenizer has " + std::to_string(pieces) +
                                          " pieces; Parakeet TDT v2 has 1024 and v3 has 8192");
}

NemoCheckpointInfo describe(const NemoCheckpoint& checkpoint) {
  NemoCheckpointInfo info;
  info.version = versionOf(checkpoint);
  // Refused here, before the long read of the whole file, rather than by the writer.
  checkpoint.config().requireRecognizerSizes();
  nemo::NemoBundleWriter::checkCopies(checkpoint);
  info.fileSize = checkpoint.fileSize();
  info.vocabularySize = static_cast<int>(checkpoint.vocabulary().size());
  info.encoderLayers = checkpoint.config().encoder.layers;
  info.modelWidth = checkpoint.config().encoder.modelWidth;
  info.parameterCount = checkpoint.parameterCount();
  return info;
}

// ---- the one pass over the whole file: its SHA-256 and the records' CRC-32 ----

struct RecordCheck {
  const nemo::ZipRecord* record;
  uLong crc = crc32(0, Z_NULL, 0);
};

class FileVerifier {
 public:
  FileVerifier(const FileByteSource& source, const std::vector<nemo::ZipRecord>& records)
      : source_(source) {
    for (const auto& record : records) checks_.push_back({&record});
    std::sort(checks_.begin(), checks_.end(), [](const RecordCheck& a, const RecordCheck& b) {
      return a.record->data.offset < b.record->data.offset;
    });
  }

  // Returns the SHA-256 in lower-case hex; throws NemoImportError for a damaged record and
  // CancellationError once a stop is requested.
  std::string run(const std::function<void(double)>& progress, const std::stop_token& stop) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(),
                                                                   EVP_MD_CTX_free);
    if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) {
      throw NemoImportError::unreadableFile("SHA-256 is not available");
    }
    std::vector<char> buffer(kHashChunk);
    const std::uint64_t size = source_.size();
    double reported = 0.0;
    for (std::uint64_t at = 0; at < size;) {
      checkCancellation(stop);
      const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(kHashChunk, size - at));
      source_.readInto(at, buffer.data(), count);
      EVP_DigestUpdate(digest.get(), buffer.data(), count);
      updateChecksums(at, buffer.data(), count);
      at += count;
      const double fraction = 0.9 * static_cast<double>(at) / static_cast<double>(size);
      if (progress && fraction - reported >= 0.01) {
        progress(fraction);
        reported = fraction;
      }
    }
    checkChecksums();
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(digest.get(), hash, &length);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
      hex += kHex[hash[i] >> 4];
      hex += kHex[hash[i] & 15];
    }
    return hex;
  }

 private:
  void updateChecksums(std::uint64_t start, const char* bytes, std::size_t count) {
    const std::uint64_t end = start + count;
    while (first_ < checks_.size() && checks_[first_].record->data.end() <= start) ++first_;
    for (std::size_t i = first_; i < checks_.size(); ++i) {
      const nemo::ByteRange& data = checks_[i].record->data;
      if (data.offset >= end) break;
      const std::uint64_t from = std::max(data.offset, start);
      const std::uint64_t to = std::min(data.end(), end);
      if (from < to) {
        checks_[i].crc =
            crc32(checks_[i].crc, reinterpret_cast<const Bytef*>(bytes + (from - start)),
                  static_cast<uInt>(to - from));
      }
    }
  }

  void checkChecksums() const {
    for (const RecordCheck& check : checks_) {
      if (static_cast<std::uint32_t>(check.crc) != check.record->crc32) {
        throw NemoImportError::malformedFile("model_weights.ckpt's record " +
                                             NemoImportError::quoted(check.record->name) +
                                             " does not match its checksum: the file is damaged");
      }
    }
  }

  const FileByteSource& source_;
  std::vector<RecordCheck> checks_;
  std::size_t first_ = 0;
};

// ---- the folder the import is built in, beside its place ----

[[noreturn]] void writeFailed(const std::string& what, const std::error_code& error) {
  throw NemoImportError::writeFailed(what + " (" + error.message() + ")");
}

// The .nemo moved into the staging folder, and back where it was unless the import completes.
class PlacedCheckpoint {
 public:
  PlacedCheckpoint(const fs::path& source, const fs::path& destination)
      : source_(source), destination_(destination) {
    std::error_code error;
    if (!fs::is_symlink(source, error)) {
      fs::rename(source, destination, error);
      if (!error) {
        moved_ = true;
        return;
      }
      if (error != std::errc::cross_device_link) {
        writeFailed("cannot move " + source.string() + " into the model folder", error);
      }
    }
    fs::copy_file(source, destination, error);
    if (error) writeFailed("cannot copy " + source.string() + " into the model folder", error);
  }

  ~PlacedCheckpoint() {
    if (!moved_ || kept_) return;
    std::error_code ignored;
    fs::rename(destination_, source_, ignored);
  }

  PlacedCheckpoint(const PlacedCheckpoint&) = delete;
  PlacedCheckpoint& operator=(const PlacedCheckpoint&) = delete;

  void keep() { kept_ = true; }

 private:
  fs::path source_;
  fs::path destination_;
  bool moved_ = false;
  bool kept_ = false;
};

// What a real checkpoint is the first to show, logged before the long read of the whole file.
void logConfiguration(const fs::path& file, const NemoCheckpoint& checkpoint,
                      const NemoCheckpointInfo& info) {
  logger().info("Importing " + file.string() + ": " + std::to_string(info.fileSize) + " bytes, " +
                std::to_string(checkpoint.tensors().size()) + " tensors, " +
                std::to_string(info.parameterCount) + " parameters");
  logger().info("Configuration: " + checkpoint.config().summary());
  if (info.version != AsrModelVersion::v3) return;
  std::string pieces;
  for (int id : kV3SentenceEndIds) {
    if (!pieces.empty()) pieces += ", ";
    pieces += std::to_string(id) + " " + NemoImportError::quoted(checkpoint.vocabulary()[id]);
  }
  logger().info("Pieces at which the v3 decoder clears its cached output: " + pieces);
}

void logPadding(NemoPadding padding) {
  logger().info(padding == NemoPadding::current
                    ? "Padding: NeMo's current inference (constant STFT padding, floor(L/160) "
                      "frames, pre-emphasis and subsampling masked by length); the bundles' "
                      "hyper-parameters stft_pad_mode, length_formula, preemph_mask and "
                      "mask_subsampling switch it"
                    : "Padding: NeMo's inference before July 2025 (reflect STFT padding, "
                      "floor(L/160) + 1 frames, no masks); the bundles' hyper-parameters "
                      "stft_pad_mode, length_formula, preemph_mask and mask_subsampling switch it");
}

// What the import writes beside the repository's place, rounded up: the checkpoint when it has to
// be copied there, the tensors that cannot be read in place (as float32), the vocabulary and
// the small files and folders of the bundles.
std::uint64_t roomNeeded(const NemoCheckpoint& checkpoint, bool copiesCheckpoint) {
  constexpr std::uint64_t kSmallFiles = std::uint64_t{256} << 10;
  std::uint64_t bytes = kSmallFiles + (copiesCheckpoint ? checkpoint.fileSize() : 0);
  for (const nemo::NemoTensor& tensor : checkpoint.tensors()) {
    const bool inPlace =
        tensor.type == nemo::StorageType::float32 && tensor.contiguous() && tensor.offset % 64 == 0;
    if (!inPlace) bytes += tensor.elements() * sizeof(float);
  }
  for (const std::string& piece : checkpoint.vocabulary()) bytes += 2 * piece.size() + 16;
  return bytes;
}

// Whether the checkpoint moves into the folder by rename (a regular file on the same file system)
// rather than being copied there.
bool movesWithin(const fs::path& file, const fs::path& folder) {
  struct stat fileStatus {
  }, folderStatus{};
  return ::lstat(file.c_str(), &fileStatus) == 0 && S_ISREG(fileStatus.st_mode) &&
         ::stat(folder.c_str(), &folderStatus) == 0 && fileStatus.st_dev == folderStatus.st_dev;
}

// Builds the repository folder beside its place around the checkpoint, records the checkpoint's
// stamp and puts the folder in place.
nemo::NemoBundleWriter::Result buildRepository(const NemoCheckpoint& checkpoint,
                                               const FileByteSource& source,
                                               const fs::path& nemoFile,
                                               const fs::path& repositoryFolder,
                                               const NemoImportOptions& options) {
  ImportStaging staging(repositoryFolder);
  const std::string name = nemoFile.filename().string();
  checkCancellation(options.stopToken);
  PlacedCheckpoint placed(nemoFile, staging.path() / name);
  const auto written = nemo::NemoBundleWriter::write(checkpoint, source, staging.path(), name,
                                                     options.padding == NemoPadding::current
                                                         ? nemo::PaddingBehaviour::current
                                                         : nemo::PaddingBehaviour::legacy);
  const auto stamp = CheckpointStamp::of(staging.path() / name);
  if (!stamp) throw NemoImportError::writeFailed("cannot find " + name + " in the model folder");
  stamp->write(staging.path());
  // The last moment a stop leaves the cache as it was.
  checkCancellation(options.stopToken);
  staging.commit();
  placed.keep();
  return written;
}

}  // namespace

NemoCheckpointInfo inspectNemoCheckpoint(const fs::path& nemoFile) {
  const FileByteSource source(nemoFile);
  return describe(NemoCheckpoint::read(source));
}

NemoCheckpointInfo importNemoCheckpoint(const fs::path& nemoFile, const fs::path& repositoryFolder,
                                        std::function<void(double)> progress,
                                        const NemoImportOptions& options) {
  const auto started = std::chrono::steady_clock::now();
  checkCancellation(options.stopToken);
  const fs::path shown = options.shownAs.empty() ? nemoFile : options.shownAs;
  // The descriptor stays open: the file is read through it even after it has moved.
  const FileByteSource source(nemoFile);
  const NemoCheckpoint checkpoint = NemoCheckpoint::read(source);
  NemoCheckpointInfo info = describe(checkpoint);
  logConfiguration(shown, checkpoint, info);
  logPadding(options.padding);
  info.sha256 = FileVerifier(source, checkpoint.records()).run(progress, options.stopToken);
  logger().info("SHA-256 of " + shown.filename().string() + ": " + info.sha256 +
                "; every record matches its checksum");

  const fs::path besidePlace = ImportStaging::realPlace(repositoryFolder).parent_path();
  const std::uint64_t needed = roomNeeded(checkpoint, !movesWithin(nemoFile, besidePlace));
  nemo::NemoBundleWriter::Result written;
  try {
    written = buildRepository(checkpoint, source, nemoFile, repositoryFolder, options);
  } catch (const NemoImportError& error) {
    // Said only once the folder being built has gone: what is free then is what a next attempt
    // has.
    if (error.code() == NemoImportError::Code::writeFailed &&
        DiskRoom::lacks(needed, besidePlace)) {
      throw NemoImportError::noSpace(needed, besidePlace);
    }
    throw;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  logger().info(std::string("Imported ") + (info.version == AsrModelVersion::v2 ? "v2" : "v3") +
                " into " + repositoryFolder.string() + " in " + NumberText::fixed(seconds, 2) +
                " s: " + std::to_string(written.tensorsInPlace) + " tensors used in place, " +
                std::to_string(written.tensorsCopied) + " copied");
  if (progress) progress(1.0);
  return info;
}

}  // namespace velnor

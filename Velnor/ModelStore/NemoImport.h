#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>

#include "Velnor/ModelStore/AsrModelVersion.h"
#include "Velnor/ModelStore/NemoImportError.h"

namespace velnor {

// NeMo's checkpoints carry no record of how the preprocessor padded its input. NeMo changed it
// in July 2025: `current` is its inference since then (constant STFT padding, floor(L/160)
// frames, pre-emphasis and subsampling masked by length), `legacy` the one before (reflect
// padding, floor(L/160) + 1 frames, no masks). The imported bundles name the choice in their
// hyper-parameters, so either can be switched there and compared on real audio.
enum class NemoPadding { current, legacy };

struct NemoImportOptions {
  NemoPadding padding = NemoPadding::current;
  // Ends the import early (CancellationError) until its folder is in place; the cache and the
  // checkpoint are then as they were.
  std::stop_token stopToken;
  // The file as its owner named it, for the log lines, when the import reads a link or copy of
  // it made elsewhere; empty: the file imported.
  std::filesystem::path shownAs;
};

// What a checkpoint is, as read from it.
struct NemoCheckpointInfo {
  // Told by the tokenizer's vocabulary: 1024 pieces are v2, 8192 pieces v3 (the decoder and joint
  // of the configuration must agree with it).
  AsrModelVersion version = AsrModelVersion::v3;
  std::uintmax_t fileSize = 0;
  int vocabularySize = 0;
  int encoderLayers = 0;
  int modelWidth = 0;
  std::int64_t parameterCount = 0;  // elements of every tensor the networks use
  std::string sha256;               // lower-case hex; empty from inspectNemoCheckpoint
};

// Reads and checks the checkpoint without writing anything and without reading its weights
// (fast: a few reads of headers). Throws NemoImportError.
NemoCheckpointInfo inspectNemoCheckpoint(const std::filesystem::path& nemoFile);

// Imports `nemoFile` into `repositoryFolder` (…/Velnor/Models/<repository folder>). The finished
// folder holds the .nemo itself (moved in by rename when it is on the same file system, else
// copied), the four network bundles, whose weights point into the .nemo, parakeet_vocab.json and
// the checkpoint's stamp (CheckpointStamp); whatever the folder held before is replaced. Where
// the repository folder is a link, the folder it leads to is replaced and the link stays. The
// folder is built beside its place (ImportStaging) and renamed into place: on failure nothing is
// left behind and the source file is where it was. The whole file is read once (SHA-256 and the
// records' checksums); `progress` gets fractions from 0 to 1 on the calling thread. Throws
// NemoImportError (noSpace when the disk has too little room for what the import writes) and
// CancellationError.
NemoCheckpointInfo importNemoCheckpoint(const std::filesystem::path& nemoFile,
                                        const std::filesystem::path& repositoryFolder,
                                        std::function<void(double)> progress = {},
                                        const NemoImportOptions& options = {});

}  // namespace velnor

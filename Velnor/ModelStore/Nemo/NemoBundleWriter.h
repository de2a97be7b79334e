#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "Velnor/ModelStore/Nemo/ByteSource.h"
#include "Velnor/ModelStore/Nemo/NemoCheckpoint.h"

namespace velnor::nemo {

// How the preprocessor pads and masks, which no checkpoint records (see NemoPadding).
enum class PaddingBehaviour { current, legacy };

// Writes the four network bundles and parakeet_vocab.json of a checkpoint into a folder that
// also holds (or will hold) the .nemo file itself. A bundle's weights.bin is a relative link to
// that .nemo and its manifest gives the tensors' absolute offsets in it, so nothing is copied.
// Only a bundle with a tensor that cannot be used in place (strided, or not on a 64-byte
// boundary) gets a weights.bin of its own, with its tensors copied from `source`; copies that
// would read more than the whole file (tensors viewing the same weights again and again) and
// strided views over more than 32 MiB are refused before anything is written, and every write
// is checked.
class NemoBundleWriter {
 public:
  struct Result {
    std::size_t tensorsInPlace = 0;
    std::size_t tensorsCopied = 0;
  };

  // Refuses, before anything is read or written, the copies `write` would refuse: throws
  // NemoImportError (malformedFile, unsupportedModel).
  static void checkCopies(const NemoCheckpoint& checkpoint);

  // `nemoFileName`: the name of the .nemo in `folder`. Throws NemoImportError (writeFailed with
  // the system's reason, what checkCopies throws, or what reading `source` throws).
  static Result write(const NemoCheckpoint& checkpoint, const ByteSource& source,
                      const std::filesystem::path& folder, const std::string& nemoFileName,
                      PaddingBehaviour padding);
};

}  // namespace velnor::nemo

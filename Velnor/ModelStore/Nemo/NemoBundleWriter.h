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
// boundary) gets a weights.bin of its own, with its tensors copied from `source`.
class NemoBundleWriter {
 public:
  struct Result {
    std::size_t tensorsInPlace = 0;
    std::size_t tensorsCopied = 0;
  };

  // `nemoFileName`: the name of the .nemo in `folder`. Throws NemoImportError (writeFailed, or
  // what reading `source` throws).
  static Result write(const NemoCheckpoint& checkpoint, const ByteSource& source,
                      const std::filesystem::path& folder, const std::string& nemoFileName,
                      PaddingBehaviour padding);
};

}  // namespace velnor::nemo

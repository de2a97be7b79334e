#pragma once

#include <filesystem>
#include <functional>
#include <stop_token>

#include "Velnor/ModelStore/NemoImport.h"

namespace velnor {

// Imports a checkpoint that the user brought to the machine (for a machine without network) into
// the model cache: into the repository folder of the version the checkpoint is, under the name
// the download would have given it, so that the cache cannot tell it from a downloaded one. The
// user's file stays where it is: on the cache's file system it is linked in (the file a link of
// the user's leads to, never the link), elsewhere copied.
class CheckpointImport {
 public:
  enum class Stage { copying, importing };
  // Called on the calling thread with the stage and its fraction (0 to 1).
  using Progress = std::function<void(Stage, double)>;

  // Throws NemoImportError when the file is no Parakeet TDT v2 or v3 checkpoint, cannot be read
  // or the cache cannot be written (noSpace when the disk has too little room), and
  // CancellationError when a stop is requested before the model is in place; the cache is then
  // as it was.
  static NemoCheckpointInfo intoCache(const std::filesystem::path& nemoFile,
                                      const Progress& progress = {},
                                      std::stop_token stopToken = {});
};

}  // namespace velnor

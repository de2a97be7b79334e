#pragma once

#include <filesystem>

namespace murmel {

// `murmel --import-model FILE.nemo`: imports a model checkpoint that the user brought to a
// machine without network into the model cache and ends, without a window and without the
// single-instance check. The terminal shows the progress and the result; the engine's own lines
// go to the system log. Ctrl+C, SIGTERM or SIGHUP stop the import cleanly: the cache stays as it
// was and nothing of the import is left.
class ModelImportCommand {
 public:
  // The exit status: 0 imported, 1 refused or failed, 128 + the signal's number when a signal
  // stopped it.
  static int run(const std::filesystem::path& file);
};

}  // namespace murmel

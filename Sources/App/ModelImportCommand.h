#pragma once

#include <optional>

namespace murmel {

// `murmel --import-model FILE.nemo`: imports a model checkpoint that the user brought to a
// machine without network into the model cache, with a progress line and a clear result, and
// ends without a window and without the single-instance check.
class ModelImportCommand {
 public:
  // The exit status (0 imported, 1 refused or failed) when the command line asks for the
  // import; nothing when it asks for the program itself.
  static std::optional<int> runIfAsked(int argc, char* argv[]);
};

}  // namespace murmel

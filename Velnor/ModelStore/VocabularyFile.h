#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "Velnor/ModelStore/AsrModels.h"

namespace velnor {

// The vocabulary file of a model version: "parakeet_vocab.json" maps decimal token ids to the
// token's text piece.
namespace VocabularyFile {

// Reading or parsing failed; what() says why.
class ReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The ids and pieces of the file. Members whose name is not a decimal id are skipped; a top level
// that is not an object, or a value that is not a string, is a ReadError (a vocabulary without
// its pieces would make every transcript empty while the load reports success).
AsrModels::Vocabulary read(const std::filesystem::path& file);

}  // namespace VocabularyFile

}  // namespace velnor

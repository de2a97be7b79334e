#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velnor::nemo {

// The pieces of the checkpoint's SentencePiece tokenizer, read with SentencePiece itself, as the
// engine's vocabulary: the text of ids 0 … V−1 in order, word marks (U+2581) kept, "" for the
// unknown, control and unused pieces and for the special pieces v3 keeps as normal ones
// ("<|…|>" and language tags "<xx-XX>"). Byte pieces are refused: the engine joins pieces as
// text and cannot assemble bytes.
class TokenizerVocabulary {
 public:
  // A model of 8192 pieces with NeMo's normaliser takes well under 1 MB; SentencePiece needs
  // some 25 bytes of memory for each byte it reads.
  static constexpr std::size_t maxModelBytes = std::size_t{2} << 20;

  // Throws NemoImportError.
  static std::vector<std::string> read(std::string_view model);
};

}  // namespace velnor::nemo

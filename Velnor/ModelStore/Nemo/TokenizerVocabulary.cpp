/*
 * Turns a serialized SentencePiece model into a vocabulary indexed by piece id. The model is
 * size-checked, then loaded with SentencePiece, and each piece is copied in id order, with an
 * empty string for the pieces the engine must not print. A single byte piece makes the whole model
 * refused.
 */
#include "Velnor/ModelStore/Nemo/TokenizerVocabulary.h"

#include <sentencepiece_processor.h>

#include "Velnor/ModelStore/NemoImportError.h"

namespace velnor::nemo {

namespace {

// Exactly seven bytes such as "<en-US>": two lowercase ASCII letters, a hyphen and two uppercase
// ones; "<en-us>" and "<eng-US>" do not match.
bool isLanguageTag(std::string_view piece) {
  auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  return piece.size() == 7 && piece[0] == '<' && lower(piece[1]) && lower(piece[2]) &&
         piece[3] == '-' && upper(piece[4]) && upper(piece[5]) && piece[6] == '>';
}

bool isSpecial(std::string_view piece) {
  // The four-byte minimum keeps "<|>" out, which would otherwise pass both tests by sharing its
  // '|'.
  return (piece.size() >= 4 && piece.starts_with("<|") && piece.ends_with("|>")) ||
         isLanguageTag(piece);
}

}  // namespace

std::vector<std::string> TokenizerVocabulary::read(std::string_view model) {
  // Checked before SentencePiece parses anything, so an oversized model never reaches it.
  if (model.size() > maxModelBytes) {
    throw NemoImportError::malformedFile("the tokenizer model is larger than " +
                                         std::to_string(maxModelBytes) + " bytes");
  }
  sentencepiece::SentencePieceProcessor processor;
  const auto status = processor.LoadFromSerializedProto(model);
  if (!status.ok()) {
    throw NemoImportError::malformedFile("the tokenizer model cannot be read by SentencePiece (" +
                                         NemoImportError::quoted(status.ToString()) + ")");
  }
  const int count = processor.GetPieceSize();
  std::vector<std::string> pieces;
  pieces.reserve(static_cast<std::size_t>(count));
  for (int id = 0; id < count; ++id) {
    const std::string& piece = processor.IdToPiece(id);
    if (processor.IsByte(id)) {
      throw NemoImportError::unsupportedModel(
          "the tokenizer has byte pieces (id " + std::to_string(id) + " is " +
          NemoImportError::quoted(piece) + "), which the engine cannot join into text");
    }
    const bool hidden = processor.IsUnknown(id) || processor.IsControl(id) ||
                        processor.IsUnused(id) || isSpecial(piece);
    // The empty string keeps the slot, so the vector's positions still equal the tokenizer's ids.
    pieces.push_back(hidden ? std::string() : piece);
  }
  return pieces;
}

}  // namespace velnor::nemo

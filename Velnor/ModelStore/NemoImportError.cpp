/*
 * Builds the NemoImportError values the import throws: each factory tags its detail with a code,
 * every message is flattened to one line, noSpace also keeps the bytes it needed, and quoted
 * shortens names for messages.
 */
#include "Velnor/ModelStore/NemoImportError.h"

#include "Velnor/ModelStore/DiskRoom.h"
#include "Velnor/Shared/PrintableText.h"

namespace velnor {

namespace {

constexpr size_t kMaxQuotedBytes = 120;

// The description stays on one line whatever a detail holds.
std::string oneLine(const std::string& text) {
  std::string line = text;
  for (char& c : line) {
    // Breaks become spaces rather than being dropped, so words on either side stay apart.
    if (c == '\n' || c == '\r') c = ' ';
  }
  return line;
}

}  // namespace

NemoImportError::NemoImportError(Code code, const std::string& detail)
    : CodedError(code, oneLine(detail)) {}

NemoImportError NemoImportError::unreadableFile(const std::string& detail) {
  return NemoImportError(Code::unreadableFile, detail);
}

NemoImportError NemoImportError::malformedFile(const std::string& detail) {
  return NemoImportError(Code::malformedFile, detail);
}

NemoImportError NemoImportError::unsupportedModel(const std::string& detail) {
  return NemoImportError(Code::unsupportedModel, detail);
}

NemoImportError NemoImportError::writeFailed(const std::string& detail) {
  return NemoImportError(Code::writeFailed, detail);
}

NemoImportError NemoImportError::noSpace(std::uint64_t needed,
                                         const std::filesystem::path& folder) {
  NemoImportError error(
      Code::noSpace, "not enough disk space for the model: " + DiskRoom::shortage(needed, folder));
  error.neededBytes_ = needed;
  return error;
}

std::string NemoImportError::quoted(std::string_view text) {
  const bool cut = text.size() > kMaxQuotedBytes;
  std::string_view shown = text.substr(0, kMaxQuotedBytes);
  // Never end inside a UTF-8 sequence.
  while (cut && !shown.empty() && (static_cast<unsigned char>(shown.back()) & 0xC0) == 0x80) {
    shown.remove_suffix(1);
  }
  // With continuation bytes gone, a lead byte left last would start a character with none of its
  // bytes, so it goes too: a two-byte character at indices 119–120 loses its lead at 119 here.
  if (cut && !shown.empty() && static_cast<unsigned char>(shown.back()) >= 0xC0) {
    shown.remove_suffix(1);
  }
  // At most the first 120 bytes are kept; an ellipsis inside the quotes marks a cut.
  return "\"" + PrintableText::escaped(shown) + (cut ? "…\"" : "\"");
}

}  // namespace velnor

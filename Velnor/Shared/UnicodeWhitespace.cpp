/*
 * Trims UTF-8 text from each end by decoding one code point there and removing its bytes while a
 * predicate accepts it; the result is a view into the caller's text. A byte sequence that fails to
 * decode stops the trim at that end.
 */
#include "Velnor/Shared/UnicodeWhitespace.h"

#include <cstddef>
#include <optional>

namespace velnor::UnicodeWhitespace {
namespace {

bool isContinuationByte(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

struct Decoded {
  char32_t codePoint;
  size_t length;
};

// The code point that starts the text. Ill-formed text yields nothing, so a stray byte ends the
// trimming instead of being read past.
std::optional<Decoded> decodeFirst(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto lead = static_cast<unsigned char>(text[0]);
  size_t length = 0;
  char32_t value = 0;
  if (lead < 0x80) {
    return Decoded{lead, 1};
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
  } else {
    return std::nullopt;
  }
  // A lead byte that promises more bytes than remain, such as a final 0xE2, gives nothing.
  if (text.size() < length) return std::nullopt;
  for (size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (!isContinuationByte(byte)) return std::nullopt;
    // Six bits per continuation byte: 0xE2 0x80 0x83 builds 0x2, then 0x80, then 0x2003.
    value = (value << 6) | (byte & 0x3F);
  }
  return Decoded{value, length};
}

// The code point that ends the text.
std::optional<Decoded> decodeLast(std::string_view text) {
  size_t start = text.size();
  // Steps back over continuation bytes, at most four bytes in all, to a lead byte: in a\xC2\xA0 it
  // stops at 0xC2, with start 1.
  while (start > 0 && text.size() - start < 4) {
    --start;
    if (!isContinuationByte(static_cast<unsigned char>(text[start]))) break;
  }
  const auto decoded = decodeFirst(text.substr(start));
  // The sequence from that lead must end exactly at the text's end, so surplus continuation bytes
  // yield nothing.
  if (!decoded || start + decoded->length != text.size()) return std::nullopt;
  return decoded;
}

template <typename Predicate>
std::string_view trimming(std::string_view text, Predicate belongs) {
  // Each loop decodes afresh from the shrunk view. A text that is all white space is emptied by
  // the first loop, and the second then finds nothing.
  for (auto first = decodeFirst(text); first && belongs(first->codePoint);
       first = decodeFirst(text)) {
    text.remove_prefix(first->length);
  }
  for (auto last = decodeLast(text); last && belongs(last->codePoint); last = decodeLast(text)) {
    text.remove_suffix(last->length);
  }
  return text;
}

}  // namespace

bool isHorizontalWhitespace(char32_t codePoint) {
  switch (codePoint) {
    case U'\t':
    case U' ':
    case 0x00A0:
    case 0x1680:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return codePoint >= 0x2000 && codePoint <= 0x200A;
  }
}

bool isNewline(char32_t codePoint) {
  return (codePoint >= 0x000A && codePoint <= 0x000D) || codePoint == 0x0085 ||
         codePoint == 0x2028 || codePoint == 0x2029;
}

std::string_view trimmingWhitespace(std::string_view text) {
  return trimming(text, isHorizontalWhitespace);
}

std::string_view trimmingWhitespaceAndNewlines(std::string_view text) {
  return trimming(text, [](char32_t c) { return isHorizontalWhitespace(c) || isNewline(c); });
}

}  // namespace velnor::UnicodeWhitespace

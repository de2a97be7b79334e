/*
 * Turns vocabulary pieces into text by replacing each U+2581 word mark with a space. Timings keep
 * their times and confidence but take the normalised piece text. The joined text is trimmed once
 * at both ends, while per-token texts keep their leading space.
 */
#include "Velnor/ASR/TokenTextAssembly.h"

#include <cstddef>

#include "Velnor/Shared/UnicodeWhitespace.h"

namespace velnor::TokenTextAssembly {
namespace {

// The UTF-8 bytes of the mark; being three bytes long, the scan skips the mark by its size.
constexpr std::string_view kWordMark = "\xE2\x96\x81";  // U+2581

struct PieceEntry {
  const std::string* piece;
  int tokenId;
  // Null when there is no timing at the id's position.
  const TokenTiming* timing;
};

}  // namespace

std::string normalizedTimingToken(std::string_view piece) {
  std::string result;
  result.reserve(piece.size());
  size_t position = 0;
  while (position < piece.size()) {
    const size_t mark = piece.find(kWordMark, position);
    if (mark == std::string_view::npos) {
      result.append(piece.substr(position));
      break;
    }
    result.append(piece.substr(position, mark - position));
    result.push_back(' ');
    // A piece made of the mark, "he", the mark and "y" becomes " he y".
    position = mark + kWordMark.size();
  }
  return result;
}

TextWithTimings convertTokensWithExistingTimings(std::span<const int> tokenIds,
                                                 std::span<const TokenTiming> timings,
                                                 const AsrModels::Vocabulary& vocabulary) {
  if (tokenIds.empty()) return {};

  std::vector<PieceEntry> entries;
  std::string joined;
  for (size_t i = 0; i < tokenIds.size(); ++i) {
    const auto found = vocabulary.find(tokenIds[i]);
    // The index i still advances, so the timing at a skipped id's position is never used.
    if (found == vocabulary.end() || found->second.empty()) continue;
    joined += found->second;
    entries.push_back({&found->second, tokenIds[i], i < timings.size() ? &timings[i] : nullptr});
  }

  TextWithTimings result;
  // Only the joined text is trimmed; per-token texts below keep their leading space.
  result.text = std::string(UnicodeWhitespace::trimmingWhitespace(normalizedTimingToken(joined)));
  for (const PieceEntry& entry : entries) {
    if (entry.timing == nullptr) continue;
    result.timings.push_back({normalizedTimingToken(*entry.piece), entry.tokenId,
                              entry.timing->startTime, entry.timing->endTime,
                              entry.timing->confidence});
  }
  return result;
}

bool beginsWord(std::span<const int> tokenIds, const AsrModels::Vocabulary& vocabulary) {
  for (const int id : tokenIds) {
    const auto found = vocabulary.find(id);
    if (found == vocabulary.end() || found->second.empty()) continue;
    // Only the first id with a non-empty piece decides the answer.
    return normalizedTimingToken(found->second).starts_with(' ');
  }
  return true;
}

}  // namespace velnor::TokenTextAssembly

#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Velnor/ASR/TokenTiming.h"
#include "Velnor/ModelStore/AsrModels.h"

namespace velnor {

// Turns decoded token ids into text. Vocabulary pieces mark a word start with U+2581, which
// becomes one space in every text and token the engine returns.
namespace TokenTextAssembly {

struct TextWithTimings {
  std::string text;
  std::vector<TokenTiming> timings;
};

// The piece with every U+2581 turned into a space; nothing else changes.
std::string normalizedTimingToken(std::string_view piece);

// The text of the ids' pieces joined, word marks turned into spaces and horizontal white space
// trimmed at both ends (line breaks stay). Ids without a piece, or with an empty one, add
// nothing. When timings are given they pair with the ids by position in the id list, so a
// skipped id drops the timing at its position; each kept timing gets the piece's token text and
// the id, its times and confidence are copied.
TextWithTimings convertTokensWithExistingTimings(std::span<const int> tokenIds,
                                                 std::span<const TokenTiming> timings,
                                                 const AsrModels::Vocabulary& vocabulary);

// Whether the ids' text begins a word: its first piece carries the word mark. A text that begins
// inside a word, or with a mark such as a full stop, goes on from the text before it; ids
// without a piece begin nothing and count as beginning a word.
bool beginsWord(std::span<const int> tokenIds, const AsrModels::Vocabulary& vocabulary);

}  // namespace TokenTextAssembly

}  // namespace velnor

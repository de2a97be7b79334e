#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "Tests/Support/ToneModel.h"
#include "Velnor/ModelStore/AsrModels.h"

namespace testsupport {

// The tone model as a loaded model set, written and loaded once per program for each model
// description. Its networks run on one thread: they are small, and waking a thread team per step
// costs more.
velnor::AsrModels toneAsrModels(ToneModelVersion version, ToneLayout encoderLayout,
                                ToneLayout decoderLayout, int nLayers = 0);

// As many words of the sequence as fit into sampleCount samples, then silence up to exactly that
// count.
ToneUtterance fittingUtterance(const std::vector<ToneWord>& table, const ToneWordSequence& sequence,
                               size_t sampleCount);

// What the tokens say: their pieces joined, word marks as spaces, no space in front.
std::string toneText(const std::vector<ToneWord>& table, const std::vector<ExpectedToken>& tokens);

// "id@frame id@frame ...", for comparisons that show where two token lists part.
std::string describeTokens(const std::vector<ExpectedToken>& tokens);

std::vector<int> tokenIds(const std::vector<ExpectedToken>& tokens);
std::vector<int> tokenFrames(const std::vector<ExpectedToken>& tokens);

}  // namespace testsupport

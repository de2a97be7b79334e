#pragma once

#include <filesystem>
#include <vector>

#include "Tests/Support/ToneModel.h"

namespace testsupport {

// A word table like the default one whose pieces are all distinct: a SentencePiece tokenizer
// holds each piece once, so the default table (which repeats "e", "n", "ve" and "▁four") cannot
// be a tokenizer's vocabulary.
std::vector<ToneWord> toneNemoWords(ToneModelVersion version);

// The tone model as a NeMo checkpoint, written as the real writers write one: NeMo's keys, a
// model_config.yaml with the tone model's settings (normalize none, 8 subsampling channels, 0 or 1
// layers, d_model 1024, biases, no x-scaling), and a tokenizer of blank-id pieces whose pieces at
// the table's ids are the table's (the other ids are special pieces, which the vocabulary leaves
// empty). Imported, it transcribes exactly as the tone model does; its bundles always have the
// BDT layouts and float weights (the modelSpec's layouts and int8Layers do not apply). An empty
// word table means toneNemoWords. Throws std::invalid_argument for a table with a repeated piece.
void writeToneNemo(const ToneModelSpec& toneModel, const std::filesystem::path& file);

}  // namespace testsupport

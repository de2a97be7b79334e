/*
 * Packs the tone model into a NeMo archive. It builds the encoder, decoder and joint tensors
 * through toneTensors and adds each under its module prefix to a Torch state dict, next to the
 * preprocessor buffers. It pairs these with a config for a 1024-wide model and a SentencePiece
 * tokenizer whose pieces sit at the words' token ids, then writes all the parts through writeNemo.
 */
#include "Tests/Support/ToneNemo.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>

#include "Tests/Support/NemoWriter.h"

namespace testsupport {

namespace {

// The tensor's float32 bytes, written from its fill and entries as they are asked for.
NemoBlob denseBlob(const ToneTensor& tensor) {
  // The element count is the product of the shape, so an empty shape counts one element.
  std::uint64_t count = 1;
  for (std::int64_t size : tensor.shape) count *= static_cast<std::uint64_t>(size);
  return {count * 4, [tensor, count](std::ostream& out) {
            // Writes 65536 floats at a time, so no full dense copy is held. std::map keeps entries
            // in ascending index order, so one iterator carries across chunks; for count 100000
            // the chunks hold 65536 and then 34464 elements.
            std::vector<float> chunk(1 << 16);
            auto entry = tensor.entries.begin();
            for (std::uint64_t start = 0; start < count; start += chunk.size()) {
              const auto n =
                  static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), count - start));
              std::fill_n(chunk.begin(), n, tensor.fill);
              for (; entry != tensor.entries.end() &&
                     static_cast<std::uint64_t>(entry->first) < start + n;
                   ++entry) {
                chunk[static_cast<std::size_t>(entry->first - static_cast<std::int64_t>(start))] =
                    entry->second;
              }
              out.write(reinterpret_cast<const char*>(chunk.data()),
                        static_cast<std::streamsize>(n * 4));
            }
          }};
}

void addNetwork(TorchStateDict& stateDict, const std::string& prefix,
                const std::map<std::string, ToneTensor>& tensors) {
  for (const auto& [name, tensor] : tensors) {
    stateDict.addTensor(prefix + name, tensor.shape, denseBlob(tensor));
    // Each batch-norm running_var gets a zero num_batches_tracked beside it: dropping the 11
    // characters of "running_var" turns "x.batch_norm.running_var" into
    // "x.batch_norm.num_batches_tracked".
    if (name.ends_with("batch_norm.running_var")) {
      stateDict.addLong(prefix + name.substr(0, name.size() - 11) + "num_batches_tracked", 0);
    }
  }
}

// Index 0 is the unknown piece and ids 1 to blank − 1 start as placeholders that each token
// overwrites at its id. A token id of blank or more makes pieces.at throw std::out_of_range, and a
// repeated piece throws std::invalid_argument.
std::vector<SentencePieceEntry> tonePieces(const std::vector<ToneWord>& words, int blank) {
  std::vector<SentencePieceEntry> pieces = {{"<unk>", 0.0f, SentencePieceEntry::unknown}};
  for (int id = 1; id < blank; ++id) {
    pieces.push_back({"<|unused" + std::to_string(id) + "|>", 0.0f, SentencePieceEntry::normal});
  }
  std::set<std::string> seen;
  for (const ToneWord& word : words) {
    for (const ToneToken& token : word.tokens) {
      if (!seen.insert(token.piece).second) {
        throw std::invalid_argument("A tokenizer cannot hold the piece \"" + token.piece +
                                    "\" twice");
      }
      pieces.at(static_cast<std::size_t>(token.id)).piece = token.piece;
    }
  }
  return pieces;
}

}  // namespace

std::vector<ToneWord> toneNemoWords(ToneModelVersion version) {
  std::vector<ToneWord> words = defaultToneWords(version);
  // Classes 10, 11 and 14 become three-token words.
  words[9] = {{{117, "\u2581"}, {118, "te"}, {119, "n"}}, 3};
  words[10] = {{{120, "\u2581el"}, {121, "ev"}, {122, "en"}}, 4};
  words[13] = {{{126, "\u2581fou"}, {127, "rt"}, {128, "een"}}, 2};
  return words;
}

void writeToneNemo(const ToneModelSpec& toneModel, const std::filesystem::path& file) {
  // Works on a copy so an empty table can be filled without changing the caller's spec; the
  // tensors and the tokenizer then read the same table.
  ToneModelSpec modelSpec = toneModel;
  if (modelSpec.words.empty()) modelSpec.words = toneNemoWords(modelSpec.version);
  const int blank = toneBlankId(modelSpec.version);
  const ToneTensors tensors = toneTensors(modelSpec);

  TorchStateDict stateDict;
  addPreprocessorBuffers(stateDict, 128);
  addNetwork(stateDict, "encoder.", tensors.encoder);
  addNetwork(stateDict, "decoder.", tensors.decoder);
  addNetwork(stateDict, "joint.", tensors.joint);

  NemoModelSpec model;
  model.modelWidth = 1024;
  model.layers = modelSpec.nLayers;
  model.heads = 8;
  model.channels = 8;
  // The vocabulary counts ids 0 to blank − 1, matching the tokenizer's pieces.
  model.vocabulary = blank;
  model.predictionHidden = 640;
  model.jointHidden = 640;
  model.useBias = true;
  model.xscaling = false;
  model.normalize = "none";
  model.jointDropout = true;

  NemoParts parts;
  parts.config = nemoConfigYaml(model);
  parts.weights = torchCheckpoint(stateDict);
  parts.tokenizerModel = sentencePieceModel(tonePieces(modelSpec.words, blank));
  writeNemo(file, parts);
}

}  // namespace testsupport

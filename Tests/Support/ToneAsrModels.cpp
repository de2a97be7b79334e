/*
 * Helpers around the tone model. A cached loader writes each model set once into a program-wide
 * temporary folder, then loads its four bundles and its vocabulary. Other functions cut an
 * utterance to a sample count, or turn expected tokens into text, a readable list, ids or frames.
 */
#include "Tests/Support/ToneAsrModels.h"

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <tuple>

#include "Platform/ML/MLModel.h"
#include "Tests/Support/TemporaryDirectory.h"

namespace testsupport {

velnor::AsrModels toneAsrModels(ToneModelVersion version, ToneLayout encoderLayout,
                                ToneLayout decoderLayout, int nLayers) {
  // Function-level statics shared by every call: the lock covers lookup, writing and loading, so
  // concurrent callers for one key build it once; the folder lives until program exit and takes
  // every bundle with it.
  static std::mutex mutex;
  static TemporaryDirectory directory;
  static std::map<std::tuple<ToneModelVersion, ToneLayout, ToneLayout, int>, velnor::AsrModels>
      built;
  std::lock_guard lock(mutex);
  const auto key = std::make_tuple(version, encoderLayout, decoderLayout, nLayers);
  if (const auto found = built.find(key); found != built.end()) return found->second;

  // Each new key gets the next subfolder name, 0, 1, 2, …, because built grows by one per build.
  const auto folder = directory.path() / std::to_string(built.size());
  writeToneModel({version, encoderLayout, decoderLayout, nLayers, {}}, folder);
  velnor::AsrModels models;
  models.configuration = std::make_shared<mlrt::MLModelConfiguration>();
  models.configuration->cpuThreads = 1;
  const auto load = [&](const char* bundle) {
    return mlrt::MLModel::load(folder / bundle, models.configuration);
  };
  models.preprocessor = load("Preprocessor.mlmodelc");
  models.encoder = load("Encoder.mlmodelc");
  models.decoder = load("Decoder.mlmodelc");
  models.joint = load("JointDecision.mlmodelc");
  std::ifstream file(folder / "parakeet_vocab.json");
  const auto vocabulary = nlohmann::json::parse(file);
  // Keys of the JSON object are decimal ids, parsed with stoll.
  for (const auto& [id, piece] : vocabulary.items()) {
    models.vocabulary[std::stoll(id)] = piece.get<std::string>();
  }
  models.version =
      version == ToneModelVersion::v2 ? velnor::AsrModelVersion::v2 : velnor::AsrModelVersion::v3;
  // Returns a copy of the stored entry.
  return built.emplace(key, models).first->second;
}

ToneUtterance fittingUtterance(const std::vector<ToneWord>& table, const ToneWordSequence& sequence,
                               size_t sampleCount) {
  size_t words = 0;
  // Counts how many words fit: word i starts kToneWordFrames + gap after the one before, and its
  // tone plus kToneMinimumTrailingFrames silent frames must lie inside sampleCount; the first word
  // that does not fit ends the count.
  for (int onset = 1; words < sequence.words.size(); ++words) {
    if (words > 0) onset += kToneWordFrames + sequence.gaps[words - 1];
    const auto end = static_cast<size_t>(onset + kToneWordFrames + kToneMinimumTrailingFrames);
    if (end * kToneSamplesPerFrame > sampleCount) break;
  }
  const auto count = static_cast<std::ptrdiff_t>(words);
  const auto gaps = count > 0 ? count - 1 : 0;
  auto utterance = synthesize(table, {sequence.words.begin(), sequence.words.begin() + count},
                              {sequence.gaps.begin(), sequence.gaps.begin() + gaps});
  // Sets the exact length, with zeros after the last word's silence.
  utterance.samples.resize(sampleCount, 0.0f);
  return utterance;
}

std::string toneText(const std::vector<ToneWord>& table, const std::vector<ExpectedToken>& tokens) {
  std::map<int, std::string> pieces;
  for (const ToneWord& word : table) {
    for (const ToneToken& token : word.tokens) pieces[token.id] = token.piece;
  }
  std::string text;
  // at() throws std::out_of_range for an id the table does not contain.
  for (const ExpectedToken& token : tokens) text += pieces.at(token.tokenId);
  const std::string mark = "\xE2\x96\x81";
  // Each word mark becomes one space; for example, a mark plus "fi" followed by "ve" gives "
  // five", which is returned as "five".
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
    text.replace(at, mark.size(), " ");
  }
  const size_t first = text.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : text.substr(first);
}

std::string describeTokens(const std::vector<ExpectedToken>& tokens) {
  std::string text;
  for (const auto& token : tokens) {
    if (!text.empty()) text += ' ';
    text += std::to_string(token.tokenId) + '@' + std::to_string(token.frame);
  }
  return text;
}

std::vector<int> tokenIds(const std::vector<ExpectedToken>& tokens) {
  std::vector<int> ids;
  for (const auto& token : tokens) ids.push_back(token.tokenId);
  return ids;
}

std::vector<int> tokenFrames(const std::vector<ExpectedToken>& tokens) {
  std::vector<int> frames;
  for (const auto& token : tokens) frames.push_back(token.frame);
  return frames;
}

}  // namespace testsupport

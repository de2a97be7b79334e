#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

// The tone model: a hand-weighted transducer in the runtime's four network kinds. Each of 15 tone
// classes is one "word" of 1 to 3 tokens; synthetic tones in, exactly known tokens out.

enum class ToneModelVersion { v2, v3 };  // blank 1024 / 8192

// Encoder output [1, 1024, T] (BDT) or [1, T, 1024] (BTD); decoder output [1, 640, 1] (BDT) or
// [1, 1, 640] (BTD).
enum class ToneLayout { BDT, BTD };

struct ToneToken {
  int id;
  std::string piece;
};

// The word of one tone class: its tokens (ids unique across the table, at most 64 in all) and
// the duration class its last token is emitted with (1 to 4).
struct ToneWord {
  std::vector<ToneToken> tokens;
  int duration;
};

struct ToneModelSpec {
  ToneModelVersion version = ToneModelVersion::v2;
  ToneLayout encoderLayout = ToneLayout::BDT;
  ToneLayout decoderLayout = ToneLayout::BDT;
  int nLayers = 0;              // 0, or 1 for an identity conformer layer
  bool int8Layers = false;      // the encoder's linear layers in 8 bits
  std::vector<ToneWord> words;  // 15 entries, class q at index q − 1; empty: the default table
};

constexpr int kToneClasses = 15;
constexpr int kToneSampleRate = 16000;
constexpr int kToneSamplesPerFrame = 1280;  // one encoder frame
constexpr int kToneWordFrames = 3;
constexpr int kToneMinimumGap = 2;
constexpr int kToneMinimumTrailingFrames = 6;
// No token id may be emitted twice within this many encoder frames, or merging overlapping
// windows (which matches tokens by id within one second) may pair the wrong repetition.
constexpr int kToneRecurrenceFrames = 14;

int toneBlankId(ToneModelVersion version);
// The centre frequency of mel filter 8q (Slaney scale, 128 filters up to 8 kHz).
double toneFrequency(int toneClass);
std::vector<ToneWord> defaultToneWords(ToneModelVersion version);

// One tensor of the tone model: its shape, the value of most elements and the elements that
// differ from it (flat row-major index → value). The weights are a few hundred non-zeros.
struct ToneTensor {
  std::vector<int64_t> shape;
  float fill = 0.0f;
  std::map<int64_t, float> entries;
};

// The tone model's tensors per network, under the names the network kinds read (NeMo's keys
// without the module prefix).
struct ToneTensors {
  std::map<std::string, ToneTensor> encoder;
  std::map<std::string, ToneTensor> decoder;
  std::map<std::string, ToneTensor> joint;
};

// Throws std::invalid_argument as writeToneModel does.
ToneTensors toneTensors(const ToneModelSpec& toneModel);

// Writes Preprocessor.mlmodelc, Encoder.mlmodelc, Decoder.mlmodelc, JointDecision.mlmodelc and
// parakeet_vocab.json into `folder` (created when missing). Throws std::invalid_argument for a
// toneModel the weights cannot express.
void writeToneModel(const ToneModelSpec& toneModel, const std::filesystem::path& folder);

struct ExpectedToken {
  int tokenId;
  int frame;
  bool operator==(const ExpectedToken&) const = default;
};

struct ToneUtterance {
  std::vector<float> samples;  // 16 kHz
  std::vector<ExpectedToken> tokens;
  std::vector<int> onsets;  // encoder frame of each word's onset
};

struct ToneSynthesisOptions {
  int firstOnset = 1;
  int trailingFrames = kToneMinimumTrailingFrames;
  // Allows a token id to recur within kToneRecurrenceFrames (for tests of merging itself).
  bool allowRecurrence = false;
};

// words: tone classes 1..15; gaps: silent frames between consecutive words (one fewer than
// words, each at least 2). Tokens are stamped with the frame they are emitted at: the first two
// of a word at its onset, the third one frame later. Throws std::invalid_argument when the input
// breaks the model's timing rules or the recurrence rule.
ToneUtterance synthesize(const std::vector<ToneWord>& table, const std::vector<int>& words,
                         const std::vector<int>& gaps, const ToneSynthesisOptions& options = {});

// True when no token id recurs within kToneRecurrenceFrames.
bool keepsRecurrenceRule(const std::vector<ExpectedToken>& tokens);

struct ToneWordSequence {
  std::vector<int> words;
  std::vector<int> gaps;
};

// The silent frames between two words of a random sequence.
struct ToneGapRange {
  int minGap = kToneMinimumGap;
  int maxGap = 6;
};

// A reproducible random sequence of `wordCount` words with gaps in the range that keeps the
// recurrence rule (a word that would break it is replaced by another one).
ToneWordSequence randomToneWordSequence(uint32_t seed, int wordCount,
                                        const std::vector<ToneWord>& table, ToneGapRange gaps = {});

}  // namespace testsupport

/*
 * Checks the test support that writes a tone model of four bundles plus a vocabulary, and that
 * synthesises tone utterances for it. ToneNetworks loads the four bundles from a folder and runs
 * them the way the engine does: preprocessor into encoder, then per step the decoder, whose h and
 * c state arrays are written in place, and the joint. Tests compare encoder frames with the 0/1
 * code from expectedPattern, step the joint through each word's planned tokens, and check the
 * synthesiser's tone placement, rejections and random sequences. Calls to feed must follow the
 * emitted tokens in order, because each one advances the shared decoder state.
 */
#include "Tests/Support/ToneModel.h"

#include <gtest/gtest.h>

#include <fstream>

#include "Platform/ML/MLFeatureProvider.h"
#include "Tests/Support/KindFixture.h"
#include "Tests/Support/TemporaryDirectory.h"

namespace {

using testsupport::ExpectedToken;
using testsupport::ToneLayout;
using testsupport::ToneModelSpec;
using testsupport::ToneModelVersion;
using testsupport::ToneWord;

mlrt::MLFeatureValue value(mlrt::MLMultiArrayRef array) {
  return mlrt::MLFeatureValue::multiArray(std::move(array));
}

// The four networks of a tone model folder, driven the way the engine drives them (aligned input
// arrays, state arrays backing their own outputs).
class ToneNetworks {
 public:
  // Loads each bundle once. h_ and c_ are [2, 1, 640] and serve both as the decoder's state inputs
  // and as the backing for its state outputs.
  explicit ToneNetworks(const std::filesystem::path& folder)
      : preprocessor_(testsupport::load(folder / "Preprocessor.mlmodelc")),
        encoder_(testsupport::load(folder / "Encoder.mlmodelc")),
        decoder_(testsupport::load(folder / "Decoder.mlmodelc")),
        joint_(testsupport::load(folder / "JointDecision.mlmodelc")),
        h_(testsupport::alignedFloatArray({2, 1, 640}, {})),
        c_(testsupport::alignedFloatArray({2, 1, 640}, {})) {
    // The state arrays are created without values, so they are zeroed here, and every new
    // ToneNetworks starts the decoder from zero state.
    h_->resetData(0.0);
    c_->resetData(0.0);
  }

  // Frames [T][1024] up to the encoder's valid length, whatever its layout.
  std::vector<std::vector<float>> encode(const std::vector<float>& samples, int32_t length) {
    mlrt::MLDictionaryFeatureProvider audio(
        {{"audio_signal", value(testsupport::floatArray({1, int64_t(samples.size())}, samples))},
         {"audio_length", value(testsupport::int32Array({1}, length))}});
    // The preprocessor's output provider goes straight into the encoder, so its feature names must
    // be the encoder's input names.
    auto features = preprocessor_->prediction(audio);
    auto encoded = encoder_->prediction(*features);
    auto array = encoded->featureValue("encoder")->multiArrayValue();
    const auto valid =
        static_cast<int64_t>(encoded->featureValue("encoder_length")->multiArrayValue()->number(0));
    // The layout is read from the shape: [1, 1024, T] is channels-first, and anything else is read
    // as [1, T, 1024].
    const bool channelsFirst = array->shape()[1] == 1024;
    const std::vector<float> values = testsupport::floats(array);
    const int64_t frames = channelsFirst ? array->shape()[2] : array->shape()[1];
    // Only the first encoder_length frames are kept, and frames computed over padding are dropped.
    std::vector<std::vector<float>> result(valid, std::vector<float>(1024));
    for (int64_t t = 0; t < valid; ++t)
      for (int64_t d = 0; d < 1024; ++d)
        result[t][d] = channelsFirst ? values[d * frames + t] : values[t * 1024 + d];
    return result;
  }

  // Feeds one token to the prediction network; returns its 640 outputs.
  std::vector<float> feed(int32_t token) {
    mlrt::MLDictionaryFeatureProvider input(
        {{"targets", value(testsupport::int32Array({1, 1}, token))},
         {"target_length", value(testsupport::int32Array({1}, 1))},
         {"h_in", value(h_)},
         {"c_in", value(c_)}});
    // outputBackings make the decoder write h_out and c_out into h_ and c_, the same arrays passed
    // as h_in and c_in, so each call leaves the state for the next one.
    mlrt::MLPredictionOptions options;
    options.outputBackings = {{"h_out", h_}, {"c_out", c_}};
    return testsupport::floats(
        decoder_->prediction(input, options)->featureValue("decoder")->multiArrayValue());
  }

  struct Decision {
    int token;
    float probability;
    int duration;
  };

  // Runs one joint step on a 1024-value encoder frame and a 640-value decoder output, both in
  // aligned [1, D, 1] arrays, and reads the three scalar outputs.
  Decision joint(const std::vector<float>& frame, const std::vector<float>& prediction) {
    mlrt::MLDictionaryFeatureProvider input(
        {{"encoder_step", value(testsupport::alignedFloatArray({1, 1024, 1}, frame))},
         {"decoder_step", value(testsupport::alignedFloatArray({1, 640, 1}, prediction))}});
    auto output = joint_->prediction(input);
    auto number = [&](const char* name) {
      return output->featureValue(name)->multiArrayValue()->number(0);
    };
    return {int(number("token_id")), float(number("token_prob")), int(number("duration"))};
  }

 private:
  std::shared_ptr<mlrt::MLModel> preprocessor_, encoder_, decoder_, joint_;
  mlrt::MLMultiArrayRef h_, c_;
};

// The 0/1 code the encoder must produce at frame j for words (class, onset).
std::vector<float> expectedPattern(const std::vector<std::pair<int, int>>& words, int j) {
  // Only the first 128 of the 1024 dimensions can be non-zero. For a word of class q with onset a,
  // slot q marks the onset frame, 16 + q marks frames a to a + 2, 32 + q marks frames a + 1 and a
  // + 2, 48 marks frame a + 3, and 49 marks frames with no word present; slot 64 + k is the
  // complement of slot k. For example, word (3, 2) at frame 3 sets slots 19 and 35 to 1, slot 49
  // to 0, and slot 67 to 1. Overlapping words add up.
  std::vector<float> pattern(1024, 0.0f);
  float present = 0.0f;
  for (const auto& [q, a] : words) {
    pattern[q] += j == a;
    pattern[16 + q] += j >= a && j <= a + 2;
    pattern[32 + q] += j >= a + 1 && j <= a + 2;
    pattern[48] += j == a + 3;
    present += j >= a && j <= a + 2;
  }
  pattern[49] = 1.0f - present;
  for (int k = 0; k < 64; ++k) pattern[64 + k] = 1.0f - pattern[k];
  return pattern;
}

// Each of classes 1 to 15 has a tone frequency that must lie within 0.06 Hz of the listed value.
TEST(ToneModelTest, TonesSitAtTheCentresOfEveryEighthMelFilter) {
  const double expected[] = {210.4,  397.5,  584.6,  771.6,  958.7,  1162.2, 1409.5, 1709.4,
                             2073.1, 2514.2, 3049.2, 3698.0, 4484.8, 5439.1, 6596.4};
  for (int q = 1; q <= 15; ++q)
    EXPECT_NEAR(testsupport::toneFrequency(q), expected[q - 1], 0.06) << q;
}

TEST(ToneModelTest, WritesFourLoadableBundlesAndTheVocabulary) {
  testsupport::TemporaryDirectory directory;
  for (ToneModelVersion version : {ToneModelVersion::v2, ToneModelVersion::v3}) {
    const auto folder = directory.path() / (version == ToneModelVersion::v2 ? "v2" : "v3");
    // Both layout fields are BTD and there are no layers. Each bundle must hold exactly the marker
    // text in coremldata.bin, have no weights.bin, and load.
    testsupport::writeToneModel({version, ToneLayout::BTD, ToneLayout::BTD, 0, {}}, folder);
    for (const char* bundle : {"Preprocessor", "Encoder", "Decoder", "JointDecision"}) {
      const auto path = folder / (std::string(bundle) + ".mlmodelc");
      std::ifstream marker(path / "coremldata.bin");
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(marker), {}), "VELNOR-CPU-BUNDLE 1\n");
      EXPECT_FALSE(std::filesystem::exists(path / "weights.bin"));
      EXPECT_NO_THROW(testsupport::load(path)) << path;
    }
    std::ifstream vocabularyFile(folder / "parakeet_vocab.json");
    const auto vocabulary = nlohmann::json::parse(vocabularyFile);
    // Both versions have 29 vocabulary entries, 101 maps to "▁one", and 7883 is present only in
    // v3.
    EXPECT_EQ(vocabulary.size(), 29u);
    EXPECT_EQ(vocabulary["101"], "\u2581one");
    EXPECT_EQ(vocabulary.contains("7883"), version == ToneModelVersion::v3);
  }
}

TEST(ToneModelTest, EncoderGivesTheExactPatternInBothLayouts) {
  const auto table = testsupport::defaultToneWords(ToneModelVersion::v2);
  // Five words with four gaps. utterance.onsets gives the frame where each word starts, and each
  // onset is paired here with its class for expectedPattern.
  const auto utterance = testsupport::synthesize(table, {1, 8, 15, 5, 12}, {2, 3, 4, 2});
  std::vector<std::pair<int, int>> words;
  for (size_t i = 0; i < utterance.onsets.size(); ++i)
    words.emplace_back(std::vector<int>{1, 8, 15, 5, 12}[i], utterance.onsets[i]);
  // As the engine feeds one pass: padded to 15 s, with the audio's own length.
  std::vector<float> padded = utterance.samples;
  // The buffer is zero-padded to 240000 samples, but the true length is passed, so the encoder's
  // valid length, and so the frames compared, follow the audio and not the buffer.
  padded.resize(240000, 0.0f);
  testsupport::TemporaryDirectory directory;
  // One layer: every branch adds zero and the output norm maps the patterns onto themselves.
  for (int layers : {0, 1}) {
    for (ToneLayout layout : {ToneLayout::BDT, ToneLayout::BTD}) {
      SCOPED_TRACE(testing::Message()
                   << (layout == ToneLayout::BDT ? "BDT" : "BTD") << ", " << layers << " layers");
      // The same directory is rewritten for each combination, and a fresh ToneNetworks loads it.
      // Only the first layout field changes, and encode reads either arrangement.
      testsupport::writeToneModel({ToneModelVersion::v2, layout, ToneLayout::BDT, layers, {}},
                                  directory.path());
      const auto frames =
          ToneNetworks(directory.path()).encode(padded, int32_t(utterance.samples.size()));
      // There is one encoder frame per 1280 samples of valid audio.
      ASSERT_EQ(frames.size(), utterance.samples.size() / 1280);
      for (size_t j = 0; j < frames.size(); ++j) {
        const std::vector<float> expected = expectedPattern(words, int(j));
        float worst = 0.0f;
        for (int d = 0; d < 1024; ++d)
          worst = std::max(worst, std::abs(frames[j][d] - expected[d]));
        EXPECT_LT(worst, 1e-5f) << "frame " << j;
      }
    }
  }
}

// Each word alone, stepped the way the transducer loop plans it: the first token (and the
// second, after the first is fed back) at the onset, the third one frame later, blanks after,
// and a blank that skips two frames at the word's first silent frame.
TEST(ToneModelTest, JointRulesGiveThePlannedTokensAndDurations) {
  testsupport::TemporaryDirectory directory;
  testsupport::writeToneModel({ToneModelVersion::v3, ToneLayout::BDT, ToneLayout::BTD, 0, {}},
                              directory.path());
  const auto table = testsupport::defaultToneWords(ToneModelVersion::v3);
  // This is the blank token id the joint of this v3 model emits.
  constexpr int kBlank = 8192;
  for (int q = 1; q <= 15; ++q) {
    SCOPED_TRACE(q);
    const ToneWord& word = table[q - 1];
    // Each word is synthesised alone and gives 10 encoder frames. Its tokens are looked for at
    // frame 1, the onset the synthesiser gives a first word.
    const auto utterance = testsupport::synthesize(table, {q}, {});
    ToneNetworks networks(directory.path());
    const auto frames = networks.encode(utterance.samples, int32_t(utterance.samples.size()));
    ASSERT_EQ(frames.size(), 10u);
    // There is a fresh ToneNetworks for each word, so feeding token 0 starts from zero state and
    // yields the prediction for the first token.
    std::vector<float> prediction = networks.feed(0);
    const size_t length = word.tokens.size();
    for (size_t i = 0; i < length; ++i) {
      const int frame = 1 + (i == 2 ? 1 : 0);
      // Only the word's last token carries the word's duration, and the tokens before it advance
      // no frames.
      const int duration = i + 1 == length ? word.duration : 0;
      const auto decision = networks.joint(frames[frame], prediction);
      EXPECT_EQ(decision.token, word.tokens[i].id) << "token " << i;
      EXPECT_EQ(decision.duration, duration) << "token " << i;
      EXPECT_EQ(decision.probability, 1.0f);
      // The emitted token is fed back before the next step, so the next decision sees the updated
      // prediction.
      prediction = networks.feed(word.tokens[i].id);
    }
    // Blanks run from the frame after the last token's frame (frame 3 for three-token words,
    // otherwise frame 2) up to frame 5. Frame 4 is onset + 3, where pattern slot 48 is set, and
    // only there does the blank skip two frames.
    for (int frame = length == 3 ? 3 : 2; frame <= 5; ++frame) {
      const auto decision = networks.joint(frames[frame], prediction);
      EXPECT_EQ(decision.token, kBlank) << "frame " << frame;
      EXPECT_EQ(decision.duration, frame == 4 ? 2 : 0) << "frame " << frame;
    }
  }
}

TEST(ToneModelTest, SynthesiserPlansTokensAndPlacesTones) {
  const auto table = testsupport::defaultToneWords(ToneModelVersion::v3);
  // Each word covers three frames, so the next onset is onset + 3 + gap: 1 + 3 + 2 = 6 and 6 + 3 +
  // 5 = 14. Word 8 plans three tokens, two at its onset and the third one frame later, while words
  // 2 and 15 plan one token each.
  const auto utterance = testsupport::synthesize(table, {8, 2, 15}, {2, 5});
  EXPECT_EQ(utterance.onsets, (std::vector<int>{1, 6, 14}));
  EXPECT_EQ(utterance.tokens,
            (std::vector<ExpectedToken>{{111, 1}, {112, 1}, {113, 2}, {102, 6}, {7883, 14}}));
  // The utterance is 23 frames of 1280 samples.
  ASSERT_EQ(utterance.samples.size(), size_t(23 * 1280));
  auto peak = [&](int from, int to) {
    float value = 0.0f;
    for (int n = from; n < to; ++n) value = std::max(value, std::abs(utterance.samples[n]));
    return value;
  };
  // A tone runs from 320 samples before its onset frame to 320 samples before the frame three
  // later. So onset 1 gives samples 960 to 4800 at peak 0.3, and everything between words is
  // silent.
  EXPECT_EQ(peak(0, 960), 0.0f);
  EXPECT_NEAR(peak(960, 4800), 0.3f, 1e-3);
  EXPECT_EQ(peak(4800, 6 * 1280 - 320), 0.0f);
  EXPECT_EQ(peak(17 * 1280 - 320, 23 * 1280), 0.0f);
}

TEST(ToneModelTest, SynthesiserRejectsWhatTheModelCannotTell) {
  const auto table = testsupport::defaultToneWords(ToneModelVersion::v2);
  struct Case {
    std::vector<int> words;
    std::vector<int> gaps;
    testsupport::ToneSynthesisOptions options;
  };
  // These are rejected: a gap of 1, a class 16 beyond the 15 in the table, a missing gap, the same
  // word repeated too soon, and two option sets the synthesiser refuses.
  const Case rejected[] = {{{1, 2}, {1}, {}},        {{1, 16}, {2}, {}},      {{1, 2}, {}, {}},
                           {{1, 1}, {2}, {}},  // "one" again 5 frames later
                           {{1}, {}, {0, 6, false}}, {{1}, {}, {1, 5, false}}};
  for (const Case& c : rejected) {
    EXPECT_THROW(testsupport::synthesize(table, c.words, c.gaps, c.options), std::invalid_argument);
  }
  // The same repeat is accepted under these options.
  EXPECT_NO_THROW(testsupport::synthesize(table, {1, 1}, {2}, {1, 6, true}));
  // Onsets differ by gap + 3, so gap 11 puts the repeat 14 frames later, which is refused, and gap
  // 12 puts it 15 frames later, which is accepted.
  EXPECT_THROW(testsupport::synthesize(table, {1, 1}, {11}), std::invalid_argument);  // 14 apart
  EXPECT_NO_THROW(testsupport::synthesize(table, {1, 1}, {12}));  // 15 frames apart
}

TEST(ToneModelTest, RandomSequencesAreReproducibleAndKeepTheRecurrenceRule) {
  const auto table = testsupport::defaultToneWords(ToneModelVersion::v2);
  // For each of 40 seeds, a 60-word sequence with 59 gaps must synthesise without throwing, keep
  // the recurrence rule in its tokens, and come out the same when generated again from the seed.
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    const auto sequence = testsupport::randomToneWordSequence(seed, 60, table);
    ASSERT_EQ(sequence.words.size(), 60u);
    ASSERT_EQ(sequence.gaps.size(), 59u);
    const auto utterance = testsupport::synthesize(table, sequence.words, sequence.gaps);
    EXPECT_TRUE(testsupport::keepsRecurrenceRule(utterance.tokens));
    EXPECT_EQ(testsupport::randomToneWordSequence(seed, 60, table).words, sequence.words);
  }
}

TEST(ToneModelTest, OneLayerModelCarriesAnIdentityLayer) {
  testsupport::TemporaryDirectory directory;
  testsupport::writeToneModel({ToneModelVersion::v2, ToneLayout::BDT, ToneLayout::BDT, 1, {}},
                              directory.path());
  // Tensors of the one-layer encoder are stored as a single fill with no entries list. The test
  // pins the output-norm weight and bias fills and a zero fill for the second feed-forward weight.
  std::ifstream file(directory.path() / "Encoder.mlmodelc" / "model.json");
  const auto manifest = nlohmann::json::parse(file);
  EXPECT_EQ(manifest["hyper"]["n_layers"], 1);
  EXPECT_NEAR(manifest["tensors"]["layers.0.norm_out.weight"]["fill"].get<double>(), 0.242082,
              1e-6);
  EXPECT_NEAR(manifest["tensors"]["layers.0.norm_out.bias"]["fill"].get<double>(), 0.0625, 1e-9);
  EXPECT_EQ(manifest["tensors"]["layers.0.feed_forward2.linear2.weight"]["fill"], 0.0);
  EXPECT_FALSE(manifest["tensors"]["layers.0.feed_forward2.linear2.weight"].contains("entries"));
}

}  // namespace

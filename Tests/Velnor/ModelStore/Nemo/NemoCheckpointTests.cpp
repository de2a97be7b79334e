/*
 * Reads a small checkpoint written by the real tools and checks what the reader makes of it: the
 * configuration values, the vocabulary, where the tensors lie and how they are laid out, and which
 * keys it keeps or drops.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Velnor/ModelStore/Nemo/ByteSource.h"
#include "Velnor/ModelStore/Nemo/NemoCheckpoint.h"

namespace velnor::nemo {
namespace {

// MURMEL_SOURCE_DIR must expand to a string literal, because it is joined at compile time with the
// literal after it; the result is a folder path ending in a slash, and fixture names are appended
// to it.
const std::string kFixtures = MURMEL_SOURCE_DIR "/Tests/Velnor/ModelStore/Nemo/";

// Searches by full key and returns null when the key is absent, so the same helper can show that a
// tensor is present or that it was dropped.
const NemoTensor* findTensor(const NemoCheckpoint& checkpoint, const std::string& key) {
  for (const NemoTensor& tensor : checkpoint.tensors()) {
    if (tensor.key == key) return &tensor;
  }
  return nullptr;
}

// The fixtures come from torch.save, spm_train, OmegaConf and Python's tarfile themselves.
TEST(NemoCheckpointTest, ReadsWhatTheRealWritersWrote) {
  const FileByteSource source(kFixtures + "tiny_biased.nemo");
  const NemoCheckpoint checkpoint = NemoCheckpoint::read(source);
  const NemoConfig& config = checkpoint.config();
  EXPECT_EQ(config.encoder.modelWidth, 16);  // through OmegaConf's interpolation
  EXPECT_EQ(config.encoder.layers, 2);
  EXPECT_EQ(config.encoder.heads, 2);
  EXPECT_EQ(config.encoder.subsamplingChannels, 4);
  EXPECT_TRUE(config.encoder.useBias);
  EXPECT_TRUE(config.encoder.xscaling);
  EXPECT_EQ(config.preprocessor.windowLength, 400);
  EXPECT_EQ(config.preprocessor.hopLength, 160);
  EXPECT_EQ(config.decoder.vocabularySize, 12);
  EXPECT_EQ(config.durations, (std::vector<int>{0, 1, 2, 3, 4}));
  const std::vector<std::string> expected = {"",  "",  "",       "ab", "\u2581c", "\u2581b",
                                             "a", "b", "\u2581", "c",  "e",       "g"};
  EXPECT_EQ(checkpoint.vocabulary(), expected);
  for (const NemoTensor& tensor : checkpoint.tensors()) {
    // These fixtures hold only tensors that start on a 64-byte boundary and are contiguous, which
    // is the layout the bundle writer can use in place.
    EXPECT_EQ(tensor.offset % 64, 0u) << tensor.key;
    EXPECT_TRUE(tensor.contiguous()) << tensor.key;
  }
  const NemoTensor* fb = findTensor(checkpoint, "preprocessor.featurizer.fb");
  ASSERT_NE(fb, nullptr);
  // The key keeps the whole module path, while the name holds only its last part.
  EXPECT_EQ(fb->name, "fb");
  EXPECT_EQ(fb->shape, (std::vector<std::int64_t>{1, 128, 257}));
  const NemoTensor* output = findTensor(checkpoint, "joint.joint_net.2.weight");
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(output->shape, (std::vector<std::int64_t>{18, 8}));
  // The num_batches_tracked buffer is left out of the tensor list, not read as a weight.
  EXPECT_EQ(findTensor(checkpoint, "encoder.layers.0.conv.batch_norm.num_batches_tracked"),
            nullptr);
}

}  // namespace
}  // namespace velnor::nemo

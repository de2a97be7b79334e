/*
 * Checks TdtJoint at three levels: the static decide rule on a logits vector, the logits of a tiny
 * hand-built network under each activation, and a full prediction through a "tdt_joint" bundle
 * loaded by the runtime. The shared weights make every size 2, so each logit can be worked out by
 * hand. The bundle test stores the same weights under the tensor names the kind reads and expects
 * the outputs that relu gives.
 */
#include "Platform/ML/Kinds/TdtJoint.h"

#include <gtest/gtest.h>

#include <cmath>

#include "Tests/Support/KindFixture.h"
#include "Tests/Support/TemporaryDirectory.h"

namespace {

using mlrt::TdtJoint;
using nlohmann::json;

// decide splits the logits at the class count. The token is the first index of the largest class
// logit, its probability is the softmax over the classes alone, and the duration is the first
// index of the largest remaining logit. In the first case classes 1 and 2 tie at 2, so token 1
// wins with e²/(e + 2e² + 1), and the duration logits 3 and 3 tie, giving duration 1.
TEST(TdtJointTest, DecisionTakesTheFirstMaximumAndItsSoftmaxProbability) {
  struct Case {
    std::vector<float> logits;  // 4 classes, then 3 durations
    int32_t token;
    double probability;
    int32_t duration;
  };
  const double e = std::exp(1.0);
  const Case cases[] = {
      {{1, 2, 2, 0, 0, 3, 3}, 1, e * e / (e + 2 * e * e + 1), 1},
      {{0, 0, 0, 0, 5, 5, 5}, 0, 0.25, 0},
      {{-3, -1, -2, -1, 0, 0, 1}, 1, 1 / (std::exp(-2.0) + 2 + std::exp(-1.0)), 2},
      {{0, 0, 0, 50, 1, 0, 0}, 3, 1 / (1 + 3 * std::exp(-50.0)), 0}};
  for (const Case& c : cases) {
    const TdtJoint::Decision decision = TdtJoint::decide(c.logits, 4);
    EXPECT_EQ(decision.token, c.token);
    EXPECT_NEAR(decision.probability, c.probability, 1e-6);
    EXPECT_EQ(decision.duration, c.duration);
  }
}

// encoder 2, prediction 2, joint 2, classes 2 + durations 2.
const std::vector<float> kEncWeight = {1, 0, 0, 2};
// Weights are row-major, [output][input]. The encoder projection maps e = [1, 2] to [1, 4], and
// this bias turns that into [1, 3].
const std::vector<float> kEncBias = {0, -1};
const std::vector<float> kPredWeight = {0, 1, 1, 0};
const std::vector<float> kPredBias = {0.5f, 0};
// Output rows [1, 0], [0, 1], [1, 1] and [−1, 1], with the bias below, give logits z0, z1, z0 + z1
// and z1 − z0 + 0.1 for activated hidden values z.
const std::vector<float> kOutWeight = {1, 0, 0, 1, 1, 1, -1, 1};
const std::vector<float> kOutBias = {0, 0, 0, 0.1f};

TEST(TdtJointTest, ProjectionsActivationAndOutputLayer) {
  // e = [1, 2], d = [3, −4]: pre-activation = [1 + (−4) + 0.5, 4 − 1 + 3] = [−2.5, 6].
  const std::vector<float> e = {1, 2};
  const std::vector<float> d = {3, -4};
  struct Case {
    TdtJoint::Activation activation;
    float z0;
    float z1;
  };
  // ReLU zeroes the negative −2.5, while tanh and sigmoid keep both values, so each activation
  // gives a different z0.
  const Case cases[] = {
      {TdtJoint::Activation::relu, 0.0f, 6.0f},
      {TdtJoint::Activation::tanh, std::tanh(-2.5f), std::tanh(6.0f)},
      {TdtJoint::Activation::sigmoid, 1 / (1 + std::exp(2.5f)), 1 / (1 + std::exp(-6.0f))}};
  for (const Case& c : cases) {
    // All five sizes are 2, so the test does not depend on their order. The six pointers are the
    // encoder, prediction and output weights and biases, in that sequence.
    TdtJoint joint({2, 2, 2, 2, 2, c.activation},
                   {kEncWeight.data(), kEncBias.data(), kPredWeight.data(), kPredBias.data(),
                    kOutWeight.data(), kOutBias.data()});
    const std::vector<float> logits = joint.logits(e.data(), d.data());
    ASSERT_EQ(logits.size(), 4u);
    EXPECT_NEAR(logits[0], c.z0, 1e-6);
    EXPECT_NEAR(logits[1], c.z1, 1e-6);
    // The last two logits are the durations, which start at index 2 because there are two classes.
    EXPECT_NEAR(logits[2], c.z0 + c.z1, 1e-6);
    EXPECT_NEAR(logits[3], c.z1 - c.z0 + 0.1f, 1e-6);
  }
}

TEST(TdtJointTest, PredictionReadsAlignedStepsAndWritesScalars) {
  testsupport::TemporaryDirectory directory;
  const json tensors = {{"enc.weight", testsupport::tensor({2, 2}, kEncWeight)},
                        {"enc.bias", testsupport::tensor({2}, kEncBias)},
                        {"pred.weight", testsupport::tensor({2, 2}, kPredWeight)},
                        {"pred.bias", testsupport::tensor({2}, kPredBias)},
                        {"joint_net.2.weight", testsupport::tensor({4, 2}, kOutWeight)},
                        {"joint_net.2.bias", testsupport::tensor({4}, kOutBias)}};
  // The hyper names no activation, and the expected outputs below are the ones relu gives for
  // these inputs; tanh or sigmoid would change the token probability.
  auto model = testsupport::load(testsupport::writeBundle(
      directory.path() / "JointDecision.mlmodelc",
      {.kind = "tdt_joint",
       .inputs = {testsupport::feature("encoder_step", "float32", {1, 2, 1}),
                  testsupport::feature("decoder_step", "float32", {1, 2, 1})},
       .outputs = {testsupport::feature("token_id", "int32", {1, 1, 1}),
                   testsupport::feature("token_prob", "float32", {1, 1, 1}),
                   testsupport::feature("duration", "int32", {1, 1, 1})},
       .hyper = {{"enc_hidden", 2},
                 {"pred_hidden", 2},
                 {"joint_hidden", 2},
                 {"num_classes_with_blank", 2},
                 {"num_durations", 2}},
       .tensors = tensors}));
  // Both steps are aligned [1, 2, 1] arrays, the padded layout the engine passes, holding the same
  // e and d as the direct test.
  mlrt::MLDictionaryFeatureProvider input(
      {{"encoder_step",
        mlrt::MLFeatureValue::multiArray(testsupport::alignedFloatArray({1, 2, 1}, {1, 2}))},
       {"decoder_step",
        mlrt::MLFeatureValue::multiArray(testsupport::alignedFloatArray({1, 2, 1}, {3, -4}))}});
  auto output = model->prediction(input);
  // logits [0, 6 | 6, 6.1]: token 1 with probability 1 / (1 + e^−6), duration 1.
  EXPECT_EQ(output->featureValue("token_id")->multiArrayValue()->number(0), 1);
  EXPECT_NEAR(output->featureValue("token_prob")->multiArrayValue()->number(0),
              1 / (1 + std::exp(-6.0)), 1e-6);
  EXPECT_EQ(output->featureValue("duration")->multiArrayValue()->number(0), 1);
  // Each output is a single value shaped [1, 1, 1], as declared in the bundle.
  EXPECT_EQ(output->featureValue("token_id")->multiArrayValue()->shape(),
            (std::vector<int64_t>{1, 1, 1}));
}

}  // namespace

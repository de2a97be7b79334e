/*
 * Checks that AsrModels hands out new configuration and prediction-option objects on every call,
 * with Neural Engine compute units, low-precision GPU accumulation and no output backings, and
 * that every AsrModelsError kind gives the same text from localizedDescription() and what(),
 * naming its details.
 */
#include "Velnor/ASR/AsrModels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velnor {
namespace {

TEST(AsrModelsTest, DefaultConfigurationIsNewEachTimeWithNeuralEngineUnits) {
  auto first = AsrModels::defaultConfiguration();
  auto second = AsrModels::defaultConfiguration();
  // The two results are compared as pointers, so differing means separate objects: changing one
  // cannot change a later caller's.
  EXPECT_NE(first, second);
  EXPECT_EQ(first->computeUnits, mlrt::MLComputeUnits::cpuAndNeuralEngine);
  EXPECT_TRUE(first->allowLowPrecisionAccumulationOnGPU);
}

TEST(AsrModelsTest, PredictionOptionsAreNewEachTimeWithoutBackings) {
  auto first = AsrModels::optimizedPredictionOptions();
  EXPECT_NE(first, AsrModels::optimizedPredictionOptions());
  EXPECT_TRUE(first->outputBackings.empty());
}

TEST(AsrModelsTest, ErrorTextsNameTheirDetails) {
  const std::vector<std::pair<AsrModelsError, std::string>> cases = {
      {AsrModelsError::modelNotFound("parakeet_vocab.json", "/m/v3/parakeet_vocab.json"),
       "ASR model 'parakeet_vocab.json' not found at: /m/v3/parakeet_vocab.json"},
      {AsrModelsError::downloadFailed("x"), "Failed to download ASR models: x"},
      {AsrModelsError::loadingFailed("Vocabulary parsing failed"),
       "Failed to load ASR models: Vocabulary parsing failed"},
      {AsrModelsError::modelCompilationFailed("y"),
       "Failed to compile ASR models: y. Try deleting the models and re-downloading."}};
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(error.localizedDescription(), text);
    // what() returns a C string, so it is wrapped to compare contents rather than addresses.
    EXPECT_EQ(std::string(error.what()), text);
  }
}

}  // namespace
}  // namespace velnor

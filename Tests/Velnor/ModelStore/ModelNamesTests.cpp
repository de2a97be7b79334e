/*
 * Pins the names the model store uses. For both recognition repositories, it checks the short
 * name, the raw value, the remote path and the folder name. It checks the file-name constants, and
 * that the required set is the same four bundles for any variant. It checks that the vocabulary
 * lies outside that set and that each checkpoint is the repository name plus ".nemo".
 */
#include "Velnor/ModelStore/ModelNames.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Velnor/ModelStore/Repo.h"

namespace velnor {
namespace {

TEST(RepoTest, RecognitionRepositoryNames) {
  struct Case {
    Repo repo;
    std::string name;
  };
  const std::vector<Case> cases = {
      {Repo::parakeet, "parakeet-tdt-0.6b-v3"},
      {Repo::parakeetV2, "parakeet-tdt-0.6b-v2"},
  };
  for (const auto& [repo, name] : cases) {
    EXPECT_EQ(repo.name(), name);
    // The raw value is an owner prefix followed by the short name.
    EXPECT_EQ(repo.rawValue(), "nvidia/" + name);
    EXPECT_EQ(repo.remotePath(), repo.rawValue());
    EXPECT_EQ(repo.folderName(), name);
    // The folder name has no slash, so each repository maps to a single folder in the cache.
    EXPECT_EQ(repo.folderName().find('/'), std::string::npos);
    // Neither repository has a sub-path.
    EXPECT_FALSE(repo.subPath().has_value());
  }
}

TEST(ModelNamesTest, RecognitionFileNames) {
  EXPECT_EQ(ModelNames::ASR::preprocessor, "Preprocessor");
  EXPECT_EQ(ModelNames::ASR::encoder, "Encoder");
  EXPECT_EQ(ModelNames::ASR::decoder, "Decoder");
  EXPECT_EQ(ModelNames::ASR::joint, "JointDecision");
  EXPECT_EQ(ModelNames::ASR::preprocessorFile, "Preprocessor.mlmodelc");
  EXPECT_EQ(ModelNames::ASR::encoderFile, "Encoder.mlmodelc");
  EXPECT_EQ(ModelNames::ASR::decoderFile, "Decoder.mlmodelc");
  EXPECT_EQ(ModelNames::ASR::jointFile, "JointDecision.mlmodelc");
  EXPECT_EQ(ModelNames::ASR::vocabularyFile, "parakeet_vocab.json");
}

TEST(ModelNamesTest, RequiredSetIsTheFourBundlesWhateverTheVariant) {
  const std::set<std::string> bundles = {"Preprocessor.mlmodelc", "Encoder.mlmodelc",
                                         "Decoder.mlmodelc", "JointDecision.mlmodelc"};
  EXPECT_EQ(ModelNames::ASR::requiredModels(), bundles);
  for (Repo repo : {Repo::parakeet, Repo::parakeetV2}) {
    for (const std::optional<std::string>& variant :
         {std::optional<std::string>(), std::optional<std::string>("int8"),
          std::optional<std::string>("")}) {
      EXPECT_EQ(ModelNames::getRequiredModelNames(repo, variant), bundles)
          << repo.name() << " " << variant.value_or("(none)");
    }
  }
}

TEST(ModelNamesTest, VocabularyIsTheSameForEveryRepository) {
  EXPECT_EQ(ModelNames::ASR::vocabulary(Repo::parakeet), "parakeet_vocab.json");
  EXPECT_EQ(ModelNames::ASR::vocabulary(Repo::parakeetV2), "parakeet_vocab.json");
  // The vocabulary is not part of the required models, so it has to be fetched by name.
  EXPECT_EQ(ModelNames::ASR::requiredModels().count("parakeet_vocab.json"), 0u);
}

TEST(ModelNamesTest, CheckpointIsNamedAfterTheRepository) {
  // The checkpoint name is the repository's short name plus ".nemo".
  EXPECT_EQ(ModelNames::ASR::checkpoint(Repo::parakeet), "parakeet-tdt-0.6b-v3.nemo");
  EXPECT_EQ(ModelNames::ASR::checkpoint(Repo::parakeetV2), "parakeet-tdt-0.6b-v2.nemo");
}

}  // namespace
}  // namespace velnor

#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "Velnor/ModelStore/Repo.h"

namespace velnor {

// File names of the models in a repository, one nested group per model family.
class ModelNames {
 public:
  ModelNames() = delete;

  // A recognition model: four network bundles (directories) and a vocabulary, imported from the
  // checkpoint that the hub serves. Both model versions use the same bundle and vocabulary names.
  struct ASR {
    ASR() = delete;

    static constexpr std::string_view preprocessor = "Preprocessor";
    static constexpr std::string_view encoder = "Encoder";
    static constexpr std::string_view decoder = "Decoder";
    static constexpr std::string_view joint = "JointDecision";

    static constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
    static constexpr std::string_view encoderFile = "Encoder.mlmodelc";
    static constexpr std::string_view decoderFile = "Decoder.mlmodelc";
    static constexpr std::string_view jointFile = "JointDecision.mlmodelc";

    static constexpr std::string_view vocabularyFile = "parakeet_vocab.json";
    // What identified the checkpoint when the bundles were imported from it (CheckpointStamp).
    static constexpr std::string_view checkpointStampFile = "imported_checkpoint.json";

    // The four bundle names; the vocabulary is checked and read on its own.
    static const std::set<std::string>& requiredModels();

    static std::string vocabulary(Repo repo);

    // The model maker's checkpoint in the repository, e.g. "parakeet-tdt-0.6b-v2.nemo": the one
    // file a download fetches, kept in the repository folder because the imported bundles read
    // their weights from it.
    static std::string checkpoint(Repo repo);
  };

  // Every file a repository must hold to count as present; the variant does not matter for the
  // recognition repositories.
  static std::set<std::string> getRequiredModelNames(Repo repo,
                                                     const std::optional<std::string>& variant);
};

}  // namespace velnor

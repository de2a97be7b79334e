#pragma once

// The three facts of the model catalogue that the download needs, until the catalogue itself is
// part of the engine.

#include <optional>
#include <set>
#include <string>

namespace velnor {

enum class Repo { parakeet, parakeetV2 };

namespace catalogue {

inline std::string name(Repo repo) {
  return repo == Repo::parakeet ? "parakeet-tdt-0.6b-v3-coreml" : "parakeet-tdt-0.6b-v2-coreml";
}
inline std::string folderName(Repo repo) {
  return name(repo);
}
inline std::string remotePath(Repo repo) {
  return "Brenlow/" + name(repo);
}
inline std::set<std::string> requiredModelNames(Repo, const std::optional<std::string>&) {
  return {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc",
          "JointDecision.mlmodelc"};
}

}  // namespace catalogue
}  // namespace velnor

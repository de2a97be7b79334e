/*
 * Gives the recognition repositories their file names: the four bundle names come from one static
 * set built on first use, shared by both Parakeet repositories, and the checkpoint name is the
 * repository's name with ".nemo".
 */
#include "Velnor/ModelStore/ModelNames.h"

namespace velnor {

const std::set<std::string>& ModelNames::ASR::requiredModels() {
  static const std::set<std::string> names{std::string(preprocessorFile), std::string(encoderFile),
                                           std::string(decoderFile), std::string(jointFile)};
  return names;
}

std::string ModelNames::ASR::vocabulary(Repo) {
  return std::string(vocabularyFile);
}

std::string ModelNames::ASR::checkpoint(Repo repo) {
  return repo.name() + ".nemo";
}

std::set<std::string> ModelNames::getRequiredModelNames(Repo repo,
                                                        const std::optional<std::string>&) {
  switch (repo) {
    case Repo::parakeet:
    case Repo::parakeetV2:
      return ASR::requiredModels();
  }
  // Reached only for a Repo value outside the listed cases, which gets the same four names.
  return ASR::requiredModels();
}

}  // namespace velnor

/*
 * Maps each Repo value to two strings held in function-local statics, so the returned references
 * stay valid for the program's life: the name below the organisation and the full id. rawValue and
 * remotePath return the id; name and folderName return the name.
 */
#include "Velnor/ModelStore/Repo.h"

namespace velnor {
namespace {

struct RepoNames {
  std::string name;
  std::string id;
};

const RepoNames& namesOf(Repo::Value value) {
  static const RepoNames v3{"parakeet-tdt-0.6b-v3", "nvidia/parakeet-tdt-0.6b-v3"};
  static const RepoNames v2{"parakeet-tdt-0.6b-v2", "nvidia/parakeet-tdt-0.6b-v2"};
  switch (value) {
    case Repo::parakeet:
      return v3;
    case Repo::parakeetV2:
      return v2;
  }
  // A value outside the enum falls back to version 3's names.
  return v3;
}

}  // namespace

const std::string& Repo::rawValue() const {
  return namesOf(value_).id;
}

const std::string& Repo::name() const {
  return namesOf(value_).name;
}

const std::string& Repo::remotePath() const {
  return namesOf(value_).id;
}

std::optional<std::string> Repo::subPath() const {
  return std::nullopt;
}

const std::string& Repo::folderName() const {
  return namesOf(value_).name;
}

}  // namespace velnor

#pragma once

#include <optional>
#include <string>

namespace velnor {

// A model repository on the model hub: the model maker's published checkpoints. Together with
// ModelNames this is the only place where repository ids and cache folder names are spelled.
class Repo {
 public:
  enum Value {
    parakeet,    // version 3, multilingual
    parakeetV2,  // version 2, English
  };

  constexpr Repo(Value value) : value_(value) {}
  constexpr operator Value() const { return value_; }

  // The repository id: the organisation, a slash and the name.
  const std::string& rawValue() const;
  // The repository's name below the organisation.
  const std::string& name() const;
  // The repository id as it goes into model-hub URLs.
  const std::string& remotePath() const;
  // A folder inside the repository holding this model's files; absent when they lie at the root.
  std::optional<std::string> subPath() const;
  // The repository's folder in the local model cache; never holds a slash.
  const std::string& folderName() const;

 private:
  Value value_;
};

}  // namespace velnor

#pragma once

#include <cstddef>
#include <functional>

#include "Velnor/ModelStore/Repo.h"

namespace velnor {

// The two published model versions: v2 speaks English only, v3 is multilingual.
class AsrModelVersion {
 public:
  enum Value { v2, v3 };

  constexpr AsrModelVersion(Value value) : value_(value) {}
  constexpr operator Value() const { return value_; }

  // The catalogue repository the version is downloaded from and cached under.
  Repo repo() const { return value_ == v2 ? Repo::parakeetV2 : Repo::parakeet; }

 private:
  Value value_;
};

}  // namespace velnor

template <>
struct std::hash<velnor::AsrModelVersion> {
  size_t operator()(velnor::AsrModelVersion version) const noexcept {
    return std::hash<int>()(static_cast<int>(static_cast<velnor::AsrModelVersion::Value>(version)));
  }
};

/*
 * Serves named values from a sorted map: names come back in key order, and an absent name gives an
 * empty optional.
 */
#include "Platform/ML/MLFeatureProvider.h"

namespace mlrt {

// Moves each value into a map whose transparent comparator lets lookups search by string_view.
MLDictionaryFeatureProvider::MLDictionaryFeatureProvider(
    std::map<std::string, MLFeatureValue> features)
    : features_(std::make_move_iterator(features.begin()),
                std::make_move_iterator(features.end())) {}

std::vector<std::string> MLDictionaryFeatureProvider::featureNames() const {
  std::vector<std::string> names;
  names.reserve(features_.size());
  for (const auto& [name, value] : features_) names.push_back(name);
  return names;
}

std::optional<MLFeatureValue> MLDictionaryFeatureProvider::featureValue(
    std::string_view name) const {
  const auto found = features_.find(name);
  if (found == features_.end()) return std::nullopt;
  return found->second;
}

}  // namespace mlrt

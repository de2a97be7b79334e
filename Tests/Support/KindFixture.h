#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/ML/MLModel.h"
#include "Platform/ML/MLMultiArray.h"
#include "Platform/ML/Network.h"
#include "Tests/Support/ArrayFixture.h"
#include "Tests/Support/BundleFixture.h"

// Small helpers for the network kinds' tests: manifest pieces and loading (input arrays:
// ArrayFixture.h).
namespace testsupport {

// A tensor given in full, written as a fill with one entry per non-zero value.
inline nlohmann::json tensor(std::vector<int64_t> shape, const std::vector<float>& values) {
  nlohmann::json entries = nlohmann::json::array();
  for (size_t i = 0; i < values.size(); ++i) {
    if (values[i] != 0.0f) entries.push_back({i, values[i]});
  }
  return {{"shape", shape}, {"fill", 0.0}, {"entries", entries}};
}

inline nlohmann::json filled(std::vector<int64_t> shape, float value) {
  return {{"shape", shape}, {"fill", value}};
}

inline std::shared_ptr<mlrt::MLModel> load(const std::filesystem::path& bundle, int threads = 1) {
  auto configuration = std::make_shared<mlrt::MLModelConfiguration>();
  configuration->cpuThreads = threads;
  return mlrt::MLModel::load(bundle, configuration);
}

}  // namespace testsupport

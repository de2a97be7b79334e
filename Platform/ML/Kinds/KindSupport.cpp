/*
 * Implements the helpers the network kinds share at load and at prediction. The hyper-parameter
 * readers find one member of the bundle's "hyper" object through findHyper and turn a wrong type
 * into a load failure through failHyper. Every load failure here ends in failLoad, which throws
 * modelLoadFailed with the bundle path appended. requireFeatures checks the declared inputs and
 * outputs in both directions. packStacked builds one packed linear layer whose rows come from
 * several tensors taken in order.
 */
#include "Platform/ML/Kinds/KindSupport.h"

#include <algorithm>

namespace mlrt::kinds {

namespace {

// Returns null both when the key is absent and when hyper is not an object (for instance null or
// an array), so every reader treats a non-object hyper as having no members.
const nlohmann::json* findHyper(const BundleContents& contents, const char* key) {
  if (!contents.hyper.is_object()) return nullptr;
  auto found = contents.hyper.find(key);
  return found == contents.hyper.end() ? nullptr : &*found;
}

// The message quotes the key and the expected form, for example Invalid hyper-parameter
// "blank_id": expected an integer.
[[noreturn]] void failHyper(const BundleContents& contents, const char* key, const char* expected) {
  failLoad(contents, std::string("Invalid hyper-parameter \"") + key + "\": expected " + expected);
}

// Works in two passes. First, each wanted feature must be declared with exactly its element type.
// Then every declared name must be among the wanted ones, so an extra declared feature fails just
// as a missing one does. The first problem found throws.
void checkDeclared(const BundleContents& contents,
                   const std::map<std::string, MLFeatureDescription>& declared,
                   std::initializer_list<FeatureSpec> wanted, const char* direction) {
  for (const FeatureSpec& feature : wanted) {
    auto found = declared.find(feature.name);
    if (found == declared.end()) {
      failLoad(contents, std::string("Missing ") + direction + " \"" + feature.name + "\"");
    }
    if (found->second.dataType != feature.dataType) {
      failLoad(contents, std::string("The ") + direction + " \"" + feature.name + "\" must be " +
                             describe(feature.dataType));
    }
  }
  for (const auto& [name, description] : declared) {
    const bool known = std::any_of(wanted.begin(), wanted.end(), [&](const FeatureSpec& feature) {
      return name == feature.name;
    });
    if (!known) failLoad(contents, std::string("Unknown ") + direction + " \"" + name + "\"");
  }
}

}  // namespace

void failLoad(const BundleContents& contents, const std::string& message) {
  // The bundle path is appended in parentheses so the message names which bundle failed.
  throw MLError(MLError::Code::modelLoadFailed, message + " (" + contents.path.string() + ")");
}

int64_t hyperInt(const BundleContents& contents, const char* key) {
  const nlohmann::json* value = findHyper(contents, key);
  // Only JSON integers pass: 640.0 or "640" fail the load rather than being rounded or parsed.
  if (value == nullptr || !value->is_number_integer()) failHyper(contents, key, "an integer");
  return value->get<int64_t>();
}

int64_t hyperInt(const BundleContents& contents, const char* key, int64_t fallback) {
  // Absence picks the fallback. Presence defers to the strict reader, so a member that is present
  // but not an integer still fails instead of falling back.
  return findHyper(contents, key) == nullptr ? fallback : hyperInt(contents, key);
}

double hyperNumber(const BundleContents& contents, const char* key, double fallback) {
  const nlohmann::json* value = findHyper(contents, key);
  if (value == nullptr) return fallback;
  // Any JSON number is accepted, integer or not, and returned as a double.
  if (!value->is_number()) failHyper(contents, key, "a number");
  return value->get<double>();
}

bool hyperBool(const BundleContents& contents, const char* key, bool fallback) {
  const nlohmann::json* value = findHyper(contents, key);
  if (value == nullptr) return fallback;
  if (!value->is_boolean()) failHyper(contents, key, "true or false");
  return value->get<bool>();
}

std::string hyperChoice(const BundleContents& contents, const char* key, std::string_view fallback,
                        std::initializer_list<std::string_view> allowed) {
  const nlohmann::json* value = findHyper(contents, key);
  // A member that is not a string becomes the empty string, which then fails the membership test
  // unless `allowed` lists it. The fallback is also checked against `allowed`.
  const std::string chosen = value == nullptr
                                 ? std::string(fallback)
                                 : (value->is_string() ? value->get<std::string>() : "");
  if (std::find(allowed.begin(), allowed.end(), chosen) == allowed.end()) {
    std::string expected = "one of";
    // Builds, for example, one of "BDT" "BTD"; `expected` outlives the failHyper call that reads
    // its c_str.
    for (std::string_view option : allowed) expected += " \"" + std::string(option) + "\"";
    failHyper(contents, key, expected.c_str());
  }
  return chosen;
}

void requireFeatures(const BundleContents& contents, std::initializer_list<FeatureSpec> inputs,
                     std::initializer_list<FeatureSpec> outputs) {
  // Inputs are checked before outputs, so a bad input is reported even when the outputs are also
  // wrong.
  checkDeclared(contents, contents.description.inputDescriptionsByName, inputs, "input");
  checkDeclared(contents, contents.description.outputDescriptionsByName, outputs, "output");
}

MLMultiArrayRef requireInputOfCount(const MLFeatureProvider& input, std::string_view name,
                                    MLMultiArrayDataType dataType, int64_t count) {
  MLMultiArrayRef array = requireInput(input, name);
  // The type is checked before the count, so a wrong type reports featureType even when the count
  // also differs.
  if (array->dataType() != dataType) {
    throw MLError(MLError::Code::featureType, "The input \"" + std::string(name) + "\" must be " +
                                                  describe(dataType) + ", not " +
                                                  describe(array->dataType()));
  }
  // Only the total element count matters, so [1, 640] and [640] both satisfy a count of 640.
  if (array->count() != count) {
    throw MLError(MLError::Code::shapeMismatch,
                  "The input \"" + std::string(name) + "\" must hold " + std::to_string(count) +
                      " elements, not " + std::to_string(array->count()));
  }
  return array;
}

MLMultiArrayRef makeFloatOutput(std::vector<int64_t> shape) {
  return MLMultiArray::make(std::move(shape), MLMultiArrayDataType::Float32);
}

MLMultiArrayRef makeInt32Scalar(std::vector<int64_t> shape, int32_t value) {
  MLMultiArrayRef array = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::Int32);
  // Only the first element is written.
  static_cast<int32_t*>(array->dataPointer())[0] = value;
  return array;
}

float* floatData(const MLMultiArrayRef& array) {
  return static_cast<float*>(array->dataPointer());
}

linalg::PackedLinear packStacked(const std::vector<const Tensor*>& stacked, int64_t inputs,
                                 const float* bias, linalg::Precision precision) {
  int64_t outputs = 0;
  // Each part contributes count / inputs rows; the max with 1 keeps zero inputs from dividing by
  // zero. Example: three parts of 1024·1024 elements with inputs 1024 give 3072 outputs.
  for (const Tensor* part : stacked) outputs += part->count() / std::max<int64_t>(inputs, 1);
  // The packer calls this to fetch `count` rows starting at global row `first` into `into`; each
  // part spanning [partBegin, partEnd) copies only its overlap. Example, parts of 4 and 6 rows
  // with first 3 and count 4: part one copies its row 3 to row 0; part two copies its rows 0 to 2
  // (global rows 4 to 6) to rows 1 to 3.
  const auto rows = [&](int64_t first, int64_t count, float* into) {
    int64_t partBegin = 0;
    for (const Tensor* part : stacked) {
      const int64_t partEnd = partBegin + part->count() / std::max<int64_t>(inputs, 1);
      const int64_t from = std::max(first, partBegin);
      const int64_t to = std::min(first + count, partEnd);
      if (from < to) {
        part->copy((from - partBegin) * inputs, (to - from) * inputs,
                   into + (from - first) * inputs);
      }
      partBegin = partEnd;
    }
  };
  return linalg::PackedLinear(outputs, inputs, rows, bias, precision);
}

}  // namespace mlrt::kinds

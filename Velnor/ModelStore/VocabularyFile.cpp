#include "Velnor/ModelStore/VocabularyFile.h"

#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "Platform/Foundation/RegularFile.h"

namespace velnor::VocabularyFile {
namespace {

// Opened without blocking and read only as a regular file: a named pipe in the vocabulary's
// place would otherwise hang the model load.
std::string readWholeFile(const std::filesystem::path& path) {
  try {
    return platform::RegularFile(path).readAll();
  } catch (const platform::RegularFile::OpenError& error) {
    throw ReadError(error.what());
  } catch (const std::system_error& error) {
    throw ReadError(error.code().message());
  }
}

// An optional sign and one or more decimal digits, nothing else, within 64 bits.
std::optional<int64_t> parseTokenId(const std::string& name) {
  std::string_view digits(name);
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  }
  int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Every value must be a string: a vocabulary without its pieces would make every transcript
// empty while the load reports success.
AsrModels::Vocabulary tokensOf(const nlohmann::json& document) {
  if (!document.is_object()) {
    throw ReadError("the top level is not an object of token ids");
  }
  AsrModels::Vocabulary vocabulary;
  for (const auto& [name, value] : document.items()) {
    if (!value.is_string()) {
      throw ReadError("the value of \"" + name + "\" is not a string");
    }
    if (auto id = parseTokenId(name)) vocabulary[*id] = value.get<std::string>();
  }
  return vocabulary;
}

}  // namespace

AsrModels::Vocabulary read(const std::filesystem::path& file) {
  const std::string bytes = readWholeFile(file);
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(bytes);
  } catch (const nlohmann::json::exception& error) {
    throw ReadError(error.what());
  }
  return tokensOf(document);
}

}  // namespace velnor::VocabularyFile

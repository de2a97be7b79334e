// The vocabulary reader of the model set: "parakeet_vocab.json" maps decimal token ids to the
// token's text piece.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "Velnor/ASR/AsrModels.h"
#include "Velnor/ModelNames.h"
#include "Velnor/Shared/AppLogger.h"

namespace velnor {
namespace {

const AppLogger& logger() {
  // Built on first use and shared by every call in this file.
  static const AppLogger instance("AsrModels");
  return instance;
}

// Reading or parsing failed; the text says why.
struct VocabularyReadError {
  std::string description;
};

std::string readWholeFile(const std::filesystem::path& path) {
  // O_CLOEXEC keeps the descriptor out of any child process started while it is open.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) throw VocabularyReadError{std::generic_category().message(errno)};
  std::string bytes;
  char buffer[65536];
  // Reads 64 KiB blocks until read returns 0 and retries on EINTR. The descriptor is closed on the
  // error path and at end of file.
  for (;;) {
    const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      // errno is saved before close, which may change it.
      const int failure = errno;
      ::close(descriptor);
      throw VocabularyReadError{std::generic_category().message(failure)};
    }
    bytes.append(buffer, static_cast<size_t>(count));
  }
  ::close(descriptor);
  return bytes;
}

// An optional sign and one or more decimal digits, nothing else, within 64 bits.
std::optional<int64_t> parseTokenId(const std::string& name) {
  std::string_view digits(name);
  // from_chars accepts a leading '-' but not '+'. So a '+' is stripped here and must be followed
  // by a digit, which rejects "+-5".
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  }
  int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Trailing characters, an empty string or a value outside 64 bits reject the name. "42" gives
  // 42, "-3" gives -3, and "4a" gives nothing.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Every value must be a string: a vocabulary without its pieces would make every transcript
// empty while the load reports success.
AsrModels::Vocabulary tokensOf(const nlohmann::json& document) {
  if (!document.is_object()) {
    throw VocabularyReadError{"the top level is not an object of token ids"};
  }
  AsrModels::Vocabulary vocabulary;
  for (const auto& [name, value] : document.items()) {
    if (!value.is_string()) {
      throw VocabularyReadError{"the value of \"" + name + "\" is not a string"};
    }
    // Names that are not whole integers are skipped, while a non-string value fails the load. "7"
    // and "+7" land on the same id, and the later one iterated wins.
    if (auto id = parseTokenId(name)) vocabulary[*id] = value.get<std::string>();
  }
  return vocabulary;
}

}  // namespace

AsrModels::Vocabulary AsrModels::loadVocabulary(const std::filesystem::path& directory,
                                                AsrModelVersion version) {
  const auto file = repoPath(directory, version) / ModelNames::ASR::vocabulary(version.repo());
  // With an error_code, exists does not throw; an inaccessible path counts as missing.
  std::error_code existence;
  if (!std::filesystem::exists(file, existence)) {
    logger().warning("Vocabulary file not found at " + file.string() +
                     ". Please ensure the vocab file is downloaded with the models.");
    throw AsrModelsError::modelNotFound(ModelNames::ASR::vocabulary(version.repo()), file);
  }
  try {
    const std::string bytes = readWholeFile(file);
    nlohmann::json document;
    try {
      // Parse errors are rewrapped so that the handler below logs their text.
      document = nlohmann::json::parse(bytes);
    } catch (const nlohmann::json::exception& error) {
      throw VocabularyReadError{error.what()};
    }
    auto vocabulary = tokensOf(document);
    logger().info("Loaded vocabulary with " + std::to_string(vocabulary.size()) + " tokens from " +
                  file.string());
    return vocabulary;
  } catch (const VocabularyReadError& error) {
    // Read and parse failures are logged with their reason and rethrown as loadingFailed with a
    // fixed text.
    logger().error("Failed to load or parse vocabulary file at " + file.string() + ": " +
                   error.description);
    throw AsrModelsError::loadingFailed("Vocabulary parsing failed");
  }
}

}  // namespace velnor

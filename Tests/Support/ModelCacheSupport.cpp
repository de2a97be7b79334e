#include "Tests/Support/ModelCacheSupport.h"

#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>

#include "Platform/ML/Network.h"
#include "Velnor/Shared/LogConsole.h"

namespace testsupport {
namespace {

namespace fs = std::filesystem;

class PassThrough final : public mlrt::Network {
 public:
  std::map<std::string, mlrt::MLMultiArrayRef> predict(
      const mlrt::MLFeatureProvider& input) const override {
    const auto x = mlrt::requireInput(input, "x");
    auto y = mlrt::MLMultiArray::make(x->shape(), mlrt::MLMultiArrayDataType::Float32);
    for (int64_t index = 0; index < x->count(); ++index) y->setNumber(index, x->number(index));
    return {{"y", y}};
  }
};

void registerPassThroughKind() {
  static std::once_flag once;
  std::call_once(once, [] {
    mlrt::registerNetworkKind("test_passthrough",
                              [](const mlrt::BundleContents&, const mlrt::MLModelConfiguration&) {
                                return std::make_unique<PassThrough>();
                              });
  });
}

}  // namespace

void writeTextFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  stream << text;
  if (!stream) throw std::runtime_error("cannot write " + path.string());
}

void writePassThroughBundle(const fs::path& bundle) {
  registerPassThroughKind();
  writeTextFile(bundle / "coremldata.bin", "VELNOR-CPU-BUNDLE 1\n");
  writeTextFile(bundle / "model.json", R"({
  "format": "velnor-cpu-bundle", "formatVersion": 1, "kind": "test_passthrough",
  "inputs": [{"name": "x", "dataType": "float32", "shape": [1, -1]}],
  "outputs": [{"name": "y", "dataType": "float32", "shape": [1, -1]}]
})");
}

void writePassThroughRepository(const fs::path& repository, const std::string& vocabularyJson) {
  for (const char* name : {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc",
                           "JointDecision.mlmodelc"}) {
    writePassThroughBundle(repository / name);
  }
  writeTextFile(repository / "parakeet_vocab.json", vocabularyJson);
}

ModelStoreEnvironment::ModelStoreEnvironment()
    : hub_((writePassThroughRepository(hubRoot() / "Brenlow" / "parakeet-tdt-0.6b-v3-coreml"),
            writePassThroughRepository(hubRoot() / "Brenlow" / "parakeet-tdt-0.6b-v2-coreml"),
            std::make_unique<FakeHub>(hubRoot()))),
      dataFolder_("XDG_DATA_HOME", dataHome().c_str()),
      registry_("REGISTRY_URL", hub_->baseURL().c_str()),
      otherRegistry_("MODEL_REGISTRY_URL", nullptr) {
  for (const char* name : {"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN"}) {
    tokens_.push_back(std::make_unique<ScopedEnvironment>(name, nullptr));
  }
}

int ModelStoreEnvironment::fileRequests() const {
  int count = 0;
  for (const auto& path : hub_->requestPaths()) {
    count += path.find("/resolve/main/") != std::string::npos ? 1 : 0;
  }
  return count;
}

int ModelStoreEnvironment::requestsFor(const std::string& path) const {
  int count = 0;
  for (const auto& served : hub_->requestPaths()) count += served == path ? 1 : 0;
  return count;
}

LogCapture::LogCapture() {
  auto sink = [this](std::string_view text) {
    std::lock_guard lock(mutex_);
    text_.append(text);
  };
  velnor::LogConsole::shared().setSinks(sink, sink);
}

LogCapture::~LogCapture() {
  velnor::LogConsole::shared().waitUntilIdle();
  velnor::LogConsole::shared().setSinks({}, {});
}

std::vector<LogLine> LogCapture::lines() {
  velnor::LogConsole::shared().waitUntilIdle();
  std::lock_guard lock(mutex_);
  std::vector<LogLine> result;
  size_t start = 0;
  while (start < text_.size()) {
    size_t end = text_.find('\n', start);
    if (end == std::string::npos) end = text_.size();
    const std::string line = text_.substr(start, end - start);
    start = end + 1;
    // "[HH:mm:ss.SSS] [LEVEL] [Velnor.Category] message"
    const size_t levelStart = line.find("] [");
    const size_t levelEnd = line.find("] [Velnor.", levelStart + 3);
    if (levelStart == std::string::npos || levelEnd == std::string::npos) continue;
    const size_t categoryStart = levelEnd + 10;
    const size_t categoryEnd = line.find("] ", categoryStart);
    if (categoryEnd == std::string::npos) continue;
    result.push_back({line.substr(levelStart + 3, levelEnd - levelStart - 3),
                      line.substr(categoryStart, categoryEnd - categoryStart),
                      line.substr(categoryEnd + 2)});
  }
  return result;
}

std::vector<std::string> LogCapture::messages(const std::string& category) {
  std::vector<std::string> result;
  for (const auto& line : lines()) {
    if (line.category == category) result.push_back(line.message);
  }
  return result;
}

int LogCapture::count(const std::string& category, const std::string& text) {
  int result = 0;
  for (const auto& message : messages(category)) {
    if (message.find(text) != std::string::npos) ++result;
  }
  return result;
}

std::string LogCapture::text() {
  velnor::LogConsole::shared().waitUntilIdle();
  std::lock_guard lock(mutex_);
  return text_;
}

void LogCapture::clear() {
  velnor::LogConsole::shared().waitUntilIdle();
  std::lock_guard lock(mutex_);
  text_.clear();
}

}  // namespace testsupport

/*
 * Builds on-disk fixtures for model-store tests: a trivial network kind that copies its input to
 * its output, bundles and repositories made of it, tone-model checkpoints written once per
 * process, and an environment that serves v2 and v3 repositories from a fake hub.
 * ModelStoreEnvironment fills the hub folder before the hub is created, then points the data-home
 * and registry variables at its temporaries and unsets the token variables. The request counters
 * read back the paths the hub recorded.
 */
#include "Tests/Support/ModelCacheSupport.h"

#include <map>
#include <memory>
#include <mutex>

#include "Platform/ML/Network.h"
#include "Tests/Support/ToneNemo.h"
#include "Velnor/ModelStore/ModelNames.h"

namespace testsupport {
namespace {

namespace fs = std::filesystem;

class PassThrough final : public mlrt::Network {
 public:
  // Copies every element of "x" by index into a new float32 array of the same shape, whatever the
  // input's data type.
  std::map<std::string, mlrt::MLMultiArrayRef> predict(
      const mlrt::MLFeatureProvider& input) const override {
    const auto x = mlrt::requireInput(input, "x");
    auto y = mlrt::MLMultiArray::make(x->shape(), mlrt::MLMultiArrayDataType::Float32);
    for (int64_t index = 0; index < x->count(); ++index) y->setNumber(index, x->number(index));
    return {{"y", y}};
  }
};

void registerPassThroughKind() {
  // call_once makes repeated or concurrent bundle writes register the kind a single time.
  static std::once_flag once;
  std::call_once(once, [] {
    mlrt::registerNetworkKind("test_passthrough",
                              [](const mlrt::BundleContents&, const mlrt::MLModelConfiguration&) {
                                return std::make_unique<PassThrough>();
                              });
  });
}

}  // namespace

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

// The statics keep one temporary folder and one file per version for the whole program. A map
// entry that is still empty marks a version not yet written. The mutex stops two callers from
// writing the same file at once. The returned reference stays valid because std::map nodes do not
// move.
const fs::path& toneCheckpoint(ToneModelVersion version) {
  static std::mutex mutex;
  static TemporaryDirectory folder("murmel-tone-checkpoints");
  static std::map<ToneModelVersion, fs::path> written;
  std::lock_guard lock(mutex);
  auto& file = written[version];
  if (file.empty()) {
    file = folder.path() / (version == ToneModelVersion::v2 ? "tone-v2.nemo" : "tone-v3.nemo");
    ToneModelSpec toneModel;
    toneModel.version = version;
    writeToneNemo(toneModel, file);
  }
  return file;
}

namespace {

// The repository as the model maker publishes it: the checkpoint and files the download leaves.
void writeServedRepository(const fs::path& repository, velnor::AsrModelVersion version) {
  fs::create_directories(repository);
  // The checkpoint is a symbolic link to the shared tone file, so it is never copied. Every
  // version other than v2 links the v3 tone model.
  fs::create_symlink(toneCheckpoint(version == velnor::AsrModelVersion::v2 ? ToneModelVersion::v2
                                                                           : ToneModelVersion::v3),
                     repository / velnor::ModelNames::ASR::checkpoint(version.repo()));
  writeTextFile(repository / "README.md", "# Parakeet TDT (the tone model)");
}

}  // namespace

// The comma expression writes both served repositories before the FakeHub is built, so the hub
// root already holds its content. temp_ is declared first and is therefore ready for hubRoot()
// here. registry_ comes after hub_ because it reads the hub's base URL.
ModelStoreEnvironment::ModelStoreEnvironment()
    : hub_((writeServedRepository(servedRepository(velnor::AsrModelVersion::v3),
                                  velnor::AsrModelVersion::v3),
            writeServedRepository(servedRepository(velnor::AsrModelVersion::v2),
                                  velnor::AsrModelVersion::v2),
            std::make_unique<FakeHub>(hubRoot()))),
      dataFolder_("XDG_DATA_HOME", dataHome().c_str()),
      registry_("REGISTRY_URL", hub_->baseURL().c_str()),
      otherRegistry_("MODEL_REGISTRY_URL", nullptr) {
  // The token variables are unset so requests to the fake hub carry no credentials.
  for (const char* name : {"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN"}) {
    tokens_.push_back(std::make_unique<ScopedEnvironment>(name, nullptr));
  }
}

fs::path ModelStoreEnvironment::servedRepository(velnor::AsrModelVersion version) const {
  return hubRoot() / version.repo().remotePath();
}

fs::path ModelStoreEnvironment::servedCheckpoint(velnor::AsrModelVersion version) const {
  return servedRepository(version) / velnor::ModelNames::ASR::checkpoint(version.repo());
}

std::string ModelStoreEnvironment::checkpointPath(velnor::AsrModelVersion version) const {
  return FakeHub::filePath(version.repo().remotePath(),
                           velnor::ModelNames::ASR::checkpoint(version.repo()));
}

// A request counts as a file download when its path contains "/resolve/main/". Each recorded
// request counts once, so repeats add up.
int ModelStoreEnvironment::fileRequests() const {
  int count = 0;
  for (const auto& path : hub_->requestPaths()) {
    count += path.find("/resolve/main/") != std::string::npos ? 1 : 0;
  }
  return count;
}

int ModelStoreEnvironment::requestsFor(const std::string& path) const {
  int count = 0;
  // Only exact path matches count, each repeat included.
  for (const auto& served : hub_->requestPaths()) count += served == path ? 1 : 0;
  return count;
}

}  // namespace testsupport

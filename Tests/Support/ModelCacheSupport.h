#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Tests/Support/FakeHub.h"
#include "Tests/Support/FileContents.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TemporaryDirectory.h"
#include "Tests/Support/ToneModel.h"
#include "Velnor/ModelStore/AsrModelVersion.h"

namespace testsupport {

// A tiny network bundle of the test kind "test_passthrough" (one float input "x" copied to the
// output "y"), loadable by the runtime in a millisecond. The kind is registered on first use.
void writePassThroughBundle(const std::filesystem::path& bundle);

// A complete recognition repository folder of pass-through bundles: the four bundles
// ("Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc")
// and "parakeet_vocab.json" with the given text.
void writePassThroughRepository(const std::filesystem::path& repository,
                                const std::string& vocabularyJson = R"({"0":"a","1":"b"})");

// The tone model of the version as a .nemo checkpoint, written once per program.
const std::filesystem::path& toneCheckpoint(ToneModelVersion version);

// A temporary data folder (XDG_DATA_HOME) for the model cache and a fake hub (REGISTRY_URL) that
// serves the v3 and v2 recognition repositories from <hubRoot>/<repository id> as the model maker
// publishes them: the checkpoint (the tone model of the version, linked in) and a model card. The
// environment is restored afterwards.
class ModelStoreEnvironment {
 public:
  ModelStoreEnvironment();

  // <hubRoot>/<repository id> and the checkpoint the hub serves there.
  std::filesystem::path servedRepository(velnor::AsrModelVersion version) const;
  std::filesystem::path servedCheckpoint(velnor::AsrModelVersion version) const;
  // The hub path of the version's checkpoint, for scripts and request counts.
  std::string checkpointPath(velnor::AsrModelVersion version) const;

  std::filesystem::path dataHome() const { return temp_.path() / "data"; }
  // <data folder>/Velnor/Models
  std::filesystem::path models() const { return dataHome() / "Velnor" / "Models"; }
  std::filesystem::path hubRoot() const { return temp_.path() / "hub"; }
  std::filesystem::path scratch() const { return temp_.path() / "scratch"; }
  FakeHub& hub() { return *hub_; }

  // Requests for files (not listings) the hub has served.
  int fileRequests() const;
  int requestsFor(const std::string& path) const;

 private:
  TemporaryDirectory temp_;
  std::unique_ptr<FakeHub> hub_;
  ScopedEnvironment dataFolder_;
  ScopedEnvironment registry_;
  ScopedEnvironment otherRegistry_;
  std::vector<std::unique_ptr<ScopedEnvironment>> tokens_;
};

}  // namespace testsupport

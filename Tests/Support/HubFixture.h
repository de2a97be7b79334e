#pragma once

// Shared by the model-hub suites: a fake hub that the engine's environment points at, with the
// engine's log lines captured, and small file helpers.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Tests/Support/FakeHub.h"
#include "Tests/Support/FileContents.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/ModelCacheSupport.h"
#include "Tests/Support/TemporaryDirectory.h"
#include "Velnor/ModelStore/ModelNames.h"
#include "Velnor/ModelStore/Repo.h"

namespace testsupport {

namespace fs = std::filesystem;

// Every regular file below the folder, relative to it, sorted.
inline std::vector<std::string> filesBelow(const fs::path& folder) {
  std::vector<std::string> files;
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path().lexically_relative(folder).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

inline const std::string repositoryId = velnor::Repo(velnor::Repo::parakeetV2).remotePath();
inline const std::string repositoryFolderName = velnor::Repo(velnor::Repo::parakeetV2).folderName();
inline const std::string checkpointName =
    velnor::ModelNames::ASR::checkpoint(velnor::Repo::parakeetV2);

// A fake hub serving <hub root>/<repository id>, with the engine's environment pointed at it
// and cleared of tokens and proxies for the test's lifetime.
class HubFixture : public ::testing::Test {
 protected:
  HubFixture() {
    for (const char* name :
         {"MODEL_REGISTRY_URL", "HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN",
          "https_proxy", "http_proxy", "HTTPS_PROXY", "HTTP_PROXY", "ALL_PROXY", "all_proxy"}) {
      environment.push_back(std::make_unique<ScopedEnvironment>(name, nullptr));
    }
    environment.push_back(
        std::make_unique<ScopedEnvironment>("REGISTRY_URL", hub.baseURL().c_str()));
    environment.push_back(
        std::make_unique<ScopedEnvironment>("TMPDIR", temporaries.path().c_str()));
  }

  fs::path repositorySource() const { return hubRoot.path() / repositoryId; }
  fs::path repositoryFolder() const { return cache.path() / repositoryFolderName; }
  std::string listing(const std::string& folder = "") const {
    return FakeHub::listingPath(repositoryId, folder);
  }
  std::string file(const std::string& path) const { return FakeHub::filePath(repositoryId, path); }

  // The model maker's repository: the checkpoint (bytes of a known pattern, not a model) and the
  // files the download must leave: the model card, metadata and a folder.
  void writeCheckpointRepository(size_t checkpointSize = 300000) {
    writeTextFile(repositorySource() / checkpointName, checkpointBytes(checkpointSize));
    writeTextFile(repositorySource() / "README.md", "# not kept");
    writeTextFile(repositorySource() / ".gitattributes", "*.nemo filter=lfs");
    writeTextFile(repositorySource() / "config.json", "{}");
    writeTextFile(repositorySource() / "plots" / "wer.png", "not kept");
  }
  static std::string checkpointBytes(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
  }

  LogCapture log;
  TemporaryDirectory hubRoot{"murmel-hub"};
  TemporaryDirectory cache{"murmel-cache"};
  TemporaryDirectory temporaries{"murmel-transfers"};
  FakeHub hub{hubRoot.path()};
  std::vector<std::unique_ptr<ScopedEnvironment>> environment;
};

}  // namespace testsupport

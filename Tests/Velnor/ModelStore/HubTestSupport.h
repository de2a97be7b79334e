/*
 * Provides the environment for tests that drive downloads against a local hub. HubFixture members
 * are built in the order they are declared: the log capture first, then three temporary folders,
 * then the hub serving hubRoot. After that, the constructor body overrides the environment.
 * Destruction runs in reverse, so the variables are restored before the hub and the folders go,
 * and the log capture detaches last. Tests write a repository below repositorySource() and compare
 * what arrives in the cache using filesBelow and contentOf.
 */
#pragma once

// Shared by the model-hub suites: captured engine log lines and a fake hub that the engine's
// environment points at.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "Tests/Support/FakeHub.h"
#include "Tests/Support/TemporaryDirectory.h"
#include "Velnor/ModelStore/Repo.h"
#include "Velnor/Shared/LogConsole.h"

namespace velnor::hubtest {

namespace fs = std::filesystem;

// The temporary stream is closed at the end of this statement, so the file is complete on disk
// before the function returns.
inline void writeFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

inline std::string contentOf(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  std::ostringstream text;
  text << stream.rdbuf();
  return text.str();
}

// Every regular file below the folder, relative to it, sorted.
inline std::vector<std::string> filesBelow(const fs::path& folder) {
  std::vector<std::string> files;
  // Returning early avoids the iterator throwing on a folder that is absent.
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // is_regular_file follows links, so a link that points to a regular file is listed too.
    if (entry.is_regular_file()) files.push_back(entry.path().lexically_relative(folder).string());
  }
  // Sorting keeps comparisons independent of the directory order.
  std::sort(files.begin(), files.end());
  return files;
}

// Collects the engine's log lines (without their time stamp) instead of standard error.
class LogCapture {
 public:
  // The sink appends under the mutex because lines() reads text_ under the same lock.
  LogCapture() {
    LogConsole::shared().setSinks(
        [this](std::string_view text) {
          std::lock_guard lock(mutex_);
          text_.append(text);
        },
        {});
  }
  ~LogCapture() {
    // Pending lines are drained before the sinks are cleared, because the sink captures this and
    // must not run after destruction.
    LogConsole::shared().waitUntilIdle();
    LogConsole::shared().setSinks({}, {});
  }

  // "[LEVEL] [Velnor.Category] message" for every line so far.
  std::vector<std::string> lines() {
    // Waiting first ensures that every line logged before this call has reached text_.
    LogConsole::shared().waitUntilIdle();
    std::lock_guard lock(mutex_);
    std::vector<std::string> result;
    std::istringstream stream(text_);
    for (std::string line; std::getline(stream, line);) {
      // Everything up to the first "] " is dropped. For example, "[00:00:00.000] [WARN] [Velnor.X]
      // m" becomes "[WARN] [Velnor.X] m". A line without "] " is kept whole.
      const size_t afterTime = line.find("] ");
      result.push_back(afterTime == std::string::npos ? line : line.substr(afterTime + 2));
    }
    return result;
  }

  std::vector<std::string> linesOf(const std::string& category) {
    std::vector<std::string> result;
    // The marker includes the closing bracket and space, so the category "Download" does not also
    // match lines logged under "DownloadUtils".
    const std::string marker = "[Velnor." + category + "] ";
    for (const auto& line : lines()) {
      if (line.find(marker) != std::string::npos) result.push_back(line);
    }
    return result;
  }

 private:
  std::mutex mutex_;
  std::string text_;
};

// Both names are computed once and shared by every test.
inline const std::string repositoryId = Repo(Repo::parakeetV2).remotePath();
inline const std::string repositoryFolderName = Repo(Repo::parakeetV2).folderName();

// A fake hub serving <hub root>/<repository id>, with the engine's environment pointed at it
// and cleared of tokens and proxies for the test's lifetime.
class HubFixture : public ::testing::Test {
 protected:
  HubFixture() {
    // These variables are unset so that the host's tokens and proxies cannot add headers or
    // reroute requests.
    for (const char* name :
         {"MODEL_REGISTRY_URL", "HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN",
          "https_proxy", "http_proxy", "HTTPS_PROXY", "HTTP_PROXY", "ALL_PROXY", "all_proxy"}) {
      environment.push_back(std::make_unique<testsupport::ScopedEnvironment>(name, nullptr));
    }
    // The hub is declared before environment, so its URL is alive while the override holds.
    environment.push_back(
        std::make_unique<testsupport::ScopedEnvironment>("REGISTRY_URL", hub.baseURL().c_str()));
    // TMPDIR is pointed at temporaries so that tests can check that no transfer leaves files
    // behind.
    environment.push_back(
        std::make_unique<testsupport::ScopedEnvironment>("TMPDIR", temporaries.path().c_str()));
  }

  fs::path repositorySource() const { return hubRoot.path() / repositoryId; }
  fs::path repositoryFolder() const { return cache.path() / repositoryFolderName; }
  std::string listing(const std::string& folder = "") const {
    return testsupport::FakeHub::listingPath(repositoryId, folder);
  }
  std::string file(const std::string& path) const {
    return testsupport::FakeHub::filePath(repositoryId, path);
  }

  // Four bundles with a marker each, the vocabulary and some files the download must leave.
  void writeRecognitionRepository() {
    // Each bundle gets the marker file and a model.json that names the bundle.
    for (const char* bundle : {"Decoder.mlmodelc", "Encoder.mlmodelc", "JointDecision.mlmodelc",
                               "Preprocessor.mlmodelc"}) {
      writeFile(repositorySource() / bundle / "coremldata.bin", "VELNOR-CPU-BUNDLE 1\n");
      writeFile(repositorySource() / bundle / "model.json",
                std::string("{\"name\":\"") + bundle + "\"}");
    }
    writeFile(repositorySource() / "Encoder.mlmodelc" / "weights" / "weight.bin",
              std::string(4096, 'w'));
    writeFile(repositorySource() / "parakeet_vocab.json", R"({"0":"a"})");
    writeFile(repositorySource() / "config.txt", "config");
    writeFile(repositorySource() / "README.md", "# not kept");
    // These files sit outside the required set and give the download something to leave alone.
    writeFile(repositorySource() / "Other.mlmodelc" / "coremldata.bin", "not required");
    writeFile(repositorySource() / "extras" / "notes.json", "{}");
  }

  // Declaration order sets the construction order described above. Do not move these members.
  LogCapture log;
  testsupport::TemporaryDirectory hubRoot{"murmel-hub"};
  testsupport::TemporaryDirectory cache{"murmel-cache"};
  testsupport::TemporaryDirectory temporaries{"murmel-transfers"};
  testsupport::FakeHub hub{hubRoot.path()};
  std::vector<std::unique_ptr<testsupport::ScopedEnvironment>> environment;
};

}  // namespace velnor::hubtest

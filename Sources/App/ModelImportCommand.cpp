#include "Sources/App/ModelImportCommand.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "Platform/Desktop/Logging/ConsoleLog.h"
#include "Velnor/ModelStore/AsrModels.h"
#include "Velnor/ModelStore/CheckpointImport.h"
#include "Velnor/Shared/NumberText.h"

namespace murmel {
namespace {

using platform::ConsoleLog;
using Stage = velnor::CheckpointImport::Stage;

constexpr std::string_view option = "--import-model";

std::string modelName(velnor::AsrModelVersion version) {
  return version == velnor::AsrModelVersion::v2 ? "Parakeet TDT 0.6B v2 (English)"
                                                : "Parakeet TDT 0.6B v3 (Multilingual)";
}

// One line that a terminal shows rewritten in place; elsewhere (a log) a line every tenth.
class ProgressLine {
 public:
  ProgressLine() : terminal_(::isatty(STDOUT_FILENO) == 1) {}

  void show(Stage stage, double fraction) {
    const int percent = static_cast<int>(fraction * 100);
    if (stage == stage_ && (percent == percent_ || (!terminal_ && percent / 10 == percent_ / 10))) {
      return;
    }
    stage_ = stage;
    percent_ = percent;
    const std::string text = std::string(stage == Stage::copying ? "Copying into the model cache"
                                                                 : "Checking and importing") +
                             ": " + std::to_string(percent) + " %";
    if (terminal_) {
      std::fputs(("\r" + text + "\x1b[K").c_str(), stdout);
      std::fflush(stdout);
      open_ = true;
    } else {
      ConsoleLog::out(text);
    }
  }

  // Ends the rewritten line before another line is printed.
  void finish() {
    if (!open_) return;
    std::fputs("\n", stdout);
    std::fflush(stdout);
    open_ = false;
  }

 private:
  bool terminal_;
  bool open_ = false;
  Stage stage_ = Stage::copying;
  int percent_ = -1;
};

int importModel(const std::filesystem::path& file) {
  ProgressLine progress;
  try {
    const auto inspected = velnor::inspectNemoCheckpoint(file);
    ConsoleLog::out("Importing " + file.string() + ": " + modelName(inspected.version) + ", " +
                    velnor::NumberText::fixed(static_cast<double>(inspected.fileSize) / 1e9, 2) +
                    " GB");
    velnor::CheckpointImport::intoCache(
        file, [&](Stage stage, double fraction) { progress.show(stage, fraction); });
    progress.finish();
    ConsoleLog::out("✅ Imported " + modelName(inspected.version) + " into " +
                    velnor::AsrModels::defaultCacheDirectory(inspected.version).string());
    return 0;
  } catch (const std::exception& error) {
    progress.finish();
    ConsoleLog::err("❌ " + file.string() + " cannot be imported: " + error.what());
    return 1;
  }
}

}  // namespace

std::optional<int> ModelImportCommand::runIfAsked(int argc, char* argv[]) {
  if (argc < 2 || argv[1] != option) return std::nullopt;
  if (argc != 3) {
    ConsoleLog::err("usage: murmel --import-model FILE.nemo");
    return 1;
  }
  return importModel(argv[2]);
}

}  // namespace murmel

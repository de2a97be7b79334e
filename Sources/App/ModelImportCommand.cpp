/*
 * Runs the checkpoint import from the command line. It inspects the checkpoint, prints the model
 * and size, then copies the checkpoint into the cache while a progress line follows the stages.
 * Signals are polled rather than acted on at once: each progress callback checks them and requests
 * a stop through a stop_source whose token the import receives. The import's CancellationError
 * then ends in exit status 128 plus the signal's number. The engine's log lines go to the system
 * log for the whole run, and the sinks are cleared when the command ends.
 */
#include "Sources/App/ModelImportCommand.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <stop_token>
#include <string>
#include <string_view>

#include "Platform/Desktop/Logging/ConsoleLog.h"
#include "Platform/Desktop/Logging/SystemLogger.h"
#include "Sources/App/ApplicationInfo.h"
#include "Sources/App/StopSignals.h"
#include "Velnor/ModelStore/AsrModels.h"
#include "Velnor/ModelStore/CheckpointImport.h"
#include "Velnor/Shared/CancellationError.h"
#include "Velnor/Shared/LogConsole.h"
#include "Velnor/Shared/NumberText.h"

namespace murmel {
namespace {

using platform::ConsoleLog;
using Stage = velnor::CheckpointImport::Stage;

// Any version other than v2 is named as v3.
std::string modelName(velnor::AsrModelVersion version) {
  return version == velnor::AsrModelVersion::v2 ? "Parakeet TDT 0.6B v2 (English)"
                                                : "Parakeet TDT 0.6B v3 (Multilingual)";
}

std::string signalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
  }
  // Signals not listed above are reported as "signal " followed by their number.
  return "signal " + std::to_string(signal);
}

// One line that a terminal shows rewritten in place; elsewhere (a log) a line every tenth.
class ProgressLine {
 public:
  ProgressLine() : terminal_(::isatty(STDOUT_FILENO) == 1) {}

  void show(Stage stage, double fraction) {
    // The value is truncated, not rounded: 0.999 shows 99 %, so 100 % appears only once the
    // fraction reaches 1.
    const int percent = static_cast<int>(fraction * 100);
    // On a terminal, a line is written whenever the stage or the whole percent changes. Elsewhere
    // it is written only when the stage or the tens digit changes: 37 after 30 is skipped, and 40
    // is printed.
    if (stage == stage_ && (percent == percent_ || (!terminal_ && percent / 10 == percent_ / 10))) {
      return;
    }
    stage_ = stage;
    percent_ = percent;
    const std::string text = std::string(stage == Stage::copying ? "Copying into the model cache"
                                                                 : "Checking and importing") +
                             ": " + std::to_string(percent) + " %";
    if (terminal_) {
      // \r returns to the start of the line, and ESC[K erases whatever a longer previous text left
      // behind.
      std::fputs(("\r" + text + "\x1b[K").c_str(), stdout);
      std::fflush(stdout);
      // The cursor now sits on an unfinished line, which finish() must end before other output.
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

// The engine's lines (what it read, the checksums, the timing) go to the system log, as those of
// the window program reach the journal; the terminal keeps the progress and the result.
class EngineLinesToSystemLog {
 public:
  EngineLinesToSystemLog() {
    velnor::LogConsole::shared().setSinks(
        [](std::string_view line) {
          // Made once, on the first engine line, and kept for the rest of the process.
          static const platform::SystemLogger log(ApplicationInfo::applicationId().toStdString(),
                                                  "ModelImport");
          // One trailing newline is dropped, so each engine line becomes one log entry without an
          // empty tail.
          if (line.ends_with('\n')) line.remove_suffix(1);
          log.notice(line);
        },
        {});
  }
  ~EngineLinesToSystemLog() {
    // Queued lines are let through first, then both sinks are cleared, so no line reaches this
    // sink after the command ends.
    velnor::LogConsole::shared().waitUntilIdle();
    velnor::LogConsole::shared().setSinks({}, {});
  }
  EngineLinesToSystemLog(const EngineLinesToSystemLog&) = delete;
  EngineLinesToSystemLog& operator=(const EngineLinesToSystemLog&) = delete;
};

}  // namespace

int ModelImportCommand::run(const std::filesystem::path& file) {
  // Declared first so that signals are caught for the whole import; it is destroyed last.
  const StopSignals stopSignals;
  const EngineLinesToSystemLog engineLines;
  std::stop_source stop;
  // Checked between the import's steps: the import then ends itself and leaves nothing behind.
  const auto stopWhenAsked = [&] {
    // A nonzero value means a signal has arrived since stopSignals was made.
    if (stopSignals.received() != 0) stop.request_stop();
  };
  ProgressLine progress;
  try {
    const auto inspected = velnor::inspectNemoCheckpoint(file);
    ConsoleLog::out("Importing " + file.string() + ": " + modelName(inspected.version) + ", " +
                    velnor::NumberText::fixed(static_cast<double>(inspected.fileSize) / 1e9, 2) +
                    " GB");
    // A signal during the inspection stops the import before any copying begins.
    stopWhenAsked();
    velnor::CheckpointImport::intoCache(
        file,
        [&](Stage stage, double fraction) {
          progress.show(stage, fraction);
          stopWhenAsked();
        },
        stop.get_token());
    // Ends the rewritten progress line so the result is printed on its own line.
    progress.finish();
    ConsoleLog::out("✅ Imported " + modelName(inspected.version) + " into " +
                    velnor::AsrModels::defaultCacheDirectory(inspected.version).string());
    return 0;
  } catch (const velnor::CancellationError&) {
    progress.finish();
    ConsoleLog::err("❌ The import of " + file.string() + " was stopped by " +
                    signalName(stopSignals.received()) + ": nothing was added to the model cache");
    // On Linux SIGINT is 2, so Ctrl+C gives status 130.
    return 128 + stopSignals.received();
  } catch (const std::exception& error) {
    progress.finish();
    ConsoleLog::err("❌ " + file.string() + " cannot be imported: " + error.what());
    // Every other failure, such as an unreadable or refused checkpoint, ends with status 1 and the
    // exception's text.
    return 1;
  }
}

}  // namespace murmel

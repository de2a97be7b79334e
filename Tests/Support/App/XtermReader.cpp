/*
 * Starts an xterm that runs a shell recording its window id in one file and every byte typed into
 * it in another; window() polls the first file and received() reads the second.
 */
#include "Tests/Support/App/XtermReader.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "Tests/Support/FileContents.h"

namespace testsupport {

XtermReader::XtermReader(const ChildProcess::Options::Environment& environment,
                         const std::filesystem::path& folder)
    : received_(folder / "received"), windowFile_(folder / "window") {
  // stty turns off line buffering and echo, so each byte reaches cat at once; WINDOWID is set by
  // xterm for its child.
  const std::string shell = "stty -icanon -echo min 1 time 0; printf %s \"$WINDOWID\" > " +
                            windowFile_.string() + "; exec cat > " + received_.string();
  ChildProcess::Options::Environment variables = environment;
  variables.push_back({"LC_ALL", "C.UTF-8"});
  started_ = xterm_.start({.command = {"xterm", "-geometry", "80x10+0+0", "-e", "sh", "-c", shell},
                           .environment = variables});
}

unsigned long XtermReader::window() {
  if (!started_) return 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Waits in 20 ms steps for up to 20 seconds, stopping early when xterm exits.
  while (contentOf(windowFile_).empty() && xterm_.isRunning() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // When the file stayed empty, strtoul gives 0, the value for a terminal that did not come up.
  return std::strtoul(contentOf(windowFile_).c_str(), nullptr, 10);
}

std::string XtermReader::received() const {
  return contentOf(received_);
}

}  // namespace testsupport

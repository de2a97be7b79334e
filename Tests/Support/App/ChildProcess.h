#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

// How a child process ended.
struct ProcessExit {
  int code = -1;   // the exit status when it exited, else -1
  int signal = 0;  // the signal that ended it, else 0

  bool exitedWith(int wanted) const { return signal == 0 && code == wanted; }
  std::string describe() const;
};

// A program the test starts and stops: a service (X server, session bus, sound server) or another
// small program of the test (a text field to paste into, the application itself).
//
// The child runs in a process group of its own and is sent SIGTERM should the test die, so a
// crashed test leaves no server behind. Its standard output and error are either kept as lines
// (to wait for and read) or appended to a log file; they never go to the test's own streams, so
// a helper that outlives the child cannot hold ctest's output pipe open. Start and stop it from
// one thread (the test's).
// The first line a server writes on a descriptor it was handed (its address or display number),
// without the line end; empty when the descriptor closes or the timeout passes first.
std::string readFirstLine(int descriptor, std::chrono::milliseconds timeout);

class ChildProcess {
 public:
  struct Options {
    // The program (looked up in PATH when it has no "/") and its arguments.
    std::vector<std::string> command;
    // Variables set (or, without a value, removed) over this process's environment.
    using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;
    Environment environment;
    // Where standard output and error go; without one they are kept as lines.
    std::optional<std::filesystem::path> logFile;
    // Descriptors handed to the child: {ours, the number it has in the child}.
    std::vector<std::pair<int, int>> descriptors;
  };

  ChildProcess() = default;
  // Stops the child when it still runs.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Runs a tool to its end: its output lines when it exits with status 0 within the timeout
  // (it is stopped otherwise); nothing when it cannot run, fails or takes too long.
  static std::optional<std::vector<std::string>> run(
      Options options, std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // Starts the program; false (with failure() saying why) when it cannot be run.
  bool start(Options options);
  const std::string& failure() const { return failure_; }
  pid_t pid() const { return pid_; }
  bool isRunning();

  // Waits until the child ends by itself; nothing when the timeout passes first.
  std::optional<ProcessExit> waitForExit(std::chrono::milliseconds timeout);
  // Sends SIGTERM to the child's process group and waits for the child; SIGKILL after the
  // grace time. Returns how it ended (also when it had ended before).
  ProcessExit stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

  // Lines written so far (only when kept as lines), without their line ends.
  std::vector<std::string> outputLines() const;
  std::vector<std::string> errorLines() const;
  // Waits until a line of standard output satisfies the test and returns it; nothing when the
  // child ends or the timeout passes first.
  std::optional<std::string> waitForOutputLine(const std::function<bool(const std::string&)>& test,
                                               std::chrono::milliseconds timeout);
  // Waits for a line of standard output that contains the text.
  std::optional<std::string> waitForOutput(const std::string& fragment,
                                           std::chrono::milliseconds timeout);

 private:
  struct Stream {
    int descriptor = -1;
    std::string pending;  // the part after the last line end
    std::vector<std::string> lines;
  };

  void readOutput();
  bool readInto(Stream& stream);
  void finishReading();
  bool reap(int options);

  pid_t pid_ = -1;
  std::optional<ProcessExit> exit_;
  std::string failure_;

  mutable std::mutex mutex_;
  std::condition_variable outputChanged_;
  Stream out_;
  Stream err_;
  bool outputEnded_ = false;
  int wakeDescriptor_ = -1;
  std::thread reader_;
};

// The path of a helper program built with the tests (Tests/Programs), by its target name.
std::filesystem::path testProgram(const std::string& name);

}  // namespace testsupport

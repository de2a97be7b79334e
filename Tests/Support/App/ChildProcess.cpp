/*
 * Starts a program through fork and execve with an adjusted environment and standard input on
 * /dev/null, and later ends it along with whatever remains in its process group. Its output is
 * either appended to a log file or split into lines by a reader thread. start learns of an exec
 * failure through a close-on-exec pipe before it returns. The reader polls both output pipes and
 * an eventfd. waitForExit and stop wake it through that eventfd, join it and close the
 * descriptors. A mutex and condition variable share the lines between the reader and the waiting
 * test thread.
 */
#include "Tests/Support/App/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

extern char** environ;

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// A name holding "/" is returned unchecked. Otherwise each PATH folder is tried in turn for an
// executable file, and an empty path means not found.
std::filesystem::path findProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // The <= lets a trailing ":" produce a last empty entry, which means the current folder, so
  // "/usr/bin:" tries /usr/bin/name and then ./name.
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    std::filesystem::path candidate =
        std::filesystem::path(
            folders.substr(start, end - start).empty() ? "." : folders.substr(start, end - start)) /
        name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// The map keeps one value per name, sorted by name. Changes apply in order, so a later change to
// the same name wins, and a change without a value removes the name. Environment entries without
// "=" are dropped.
std::vector<std::string> childEnvironment(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& changes) {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text(*entry);
    size_t equals = text.find('=');
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : changes) {
    if (value) {
      variables[name] = *value;
    } else {
      variables.erase(name);
    }
  }
  std::vector<std::string> result;
  for (const auto& [name, value] : variables) result.push_back(name + "=" + value);
  return result;
}

// The pointers point into texts, which must stay alive and unresized until execve. The trailing
// null ends the list as execve requires.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// What the child started in its group goes with it: a program may run its server in a process of
// its own (unshare runs sway as its child, which runs XWayland), which the group's SIGTERM reaches
// but which can hang in its shutdown after the child has ended.
// Whether a process of the group still runs (zombies, which init reaps in its own time, do not).
bool groupRuns(pid_t group) {
  // When /proc cannot be listed the loop does not run, and the group counts as ended.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // A process that ended while the folder was listed has no stat left to read, so it is skipped.
    if (!std::getline(stat, line)) continue;
    // "pid (name) state ppid pgrp ...": the name may hold spaces and parentheses.
    std::istringstream fields(line.substr(line.rfind(')') + 1));
    char state = 0;
    pid_t parent = 0;
    pid_t processGroup = 0;
    // After the name come state, parent and process group, so a process counts when its group
    // matches and it is not a zombie.
    if (fields >> state >> parent >> processGroup && processGroup == group && state != 'Z') {
      return true;
    }
  }
  return false;
}

// Checks every 20 ms. Once the grace time passes it sends SIGKILL to the whole group once, then
// allows five more seconds before it gives up.
void endGroup(pid_t group, std::chrono::milliseconds grace) {
  auto deadline = std::chrono::steady_clock::now() + grace;
  bool killed = false;
  while (groupRuns(group)) {
    if (!killed && std::chrono::steady_clock::now() > deadline) {
      ::kill(-group, SIGKILL);
      killed = true;
      deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    } else if (killed && std::chrono::steady_clock::now() > deadline) {
      return;  // the kernel did not get to it in time
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void closeIfOpen(int& descriptor) {
  if (descriptor >= 0) ::close(descriptor);
  descriptor = -1;
}

// Everything the child does between fork and exec is async-signal-safe: the parent may have
// other threads.
[[noreturn]] void runChild(pid_t parent, const char* program, char** argv, char** envp, int input,
                           int output, int error, const std::vector<std::pair<int, int>>& handed,
                           int reportDescriptor) {
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The death signal only covers a parent that dies after prctl. A parent already gone means the
  // child was reparented, so it exits rather than run unwatched.
  if (::getppid() != parent) ::_exit(127);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  ::dup2(input, STDIN_FILENO);
  ::dup2(output, STDOUT_FILENO);
  ::dup2(error, STDERR_FILENO);
  // dup2 of a descriptor onto itself does nothing and would keep close-on-exec, so a descriptor
  // already at its target number has the flag cleared instead. A copy made by dup2 lacks the flag
  // anyway.
  for (const auto& [ours, theirs] : handed) {
    if (ours == theirs) {
      ::fcntl(theirs, F_SETFD, 0);
    } else {
      ::dup2(ours, theirs);
    }
  }
  ::execve(program, argv, envp);
  // Reached only when execve failed: errno goes through the report pipe. On success that pipe's
  // write end closes on exec, and the parent reads end of file.
  int failure = errno;
  ssize_t ignored = ::write(reportDescriptor, &failure, sizeof failure);
  (void)ignored;
  ::_exit(127);
}

}  // namespace

// A signal wins over the code. An unfilled ProcessExit reads as status -1.
std::string ProcessExit::describe() const {
  if (signal != 0) return "ended by signal " + std::to_string(signal);
  return "exited with status " + std::to_string(code);
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) stop();
}

// Each call starts clean: a child still running is stopped, and its exit, failure text and kept
// output are discarded.
bool ChildProcess::start(Options options) {
  if (pid_ > 0) stop();
  exit_.reset();
  failure_.clear();
  out_ = {};
  err_ = {};
  outputEnded_ = false;
  if (options.command.empty()) {
    failure_ = "no program to start";
    return false;
  }
  const std::string& name = options.command.front();
  std::filesystem::path program = findProgram(name);
  if (program.empty()) {
    failure_ = name + " is not installed (not found in PATH)";
    return false;
  }

  std::vector<std::string> arguments = options.command;
  std::vector<std::string> environment = childEnvironment(options.environment);
  std::vector<char*> argv = pointersTo(arguments);
  std::vector<char*> envp = pointersTo(environment);

  int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  std::array<int, 2> outPipe{-1, -1}, errPipe{-1, -1}, report{-1, -1};
  int log = -1;
  if (options.logFile) {
    log = ::open(options.logFile->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  } else if (::pipe2(outPipe.data(), O_CLOEXEC) != 0 || ::pipe2(errPipe.data(), O_CLOEXEC) != 0) {
    failure_ = std::string("cannot make pipes: ") + std::strerror(errno);
    return false;
  }
  // Everything opened so far is closed on failure. The report pipe is absent from that list
  // because it only exists when its pipe2 succeeded, and then this branch is not taken.
  if (input < 0 || (options.logFile && log < 0) || ::pipe2(report.data(), O_CLOEXEC) != 0) {
    failure_ = std::string("cannot prepare the child's descriptors: ") + std::strerror(errno);
    for (int descriptor : {input, log, outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) {
      if (descriptor >= 0) ::close(descriptor);
    }
    return false;
  }
  int output = log >= 0 ? log : outPipe[1];
  int error = log >= 0 ? log : errPipe[1];

  pid_t parent = ::getpid();
  pid_t child = ::fork();
  if (child == 0) {
    runChild(parent, program.c_str(), argv.data(), envp.data(), input, output, error,
             options.descriptors, report[1]);
  }
  // The parent drops the child's ends at once. Otherwise the output pipes would never reach end of
  // file, and the report read would block after a successful exec.
  for (int descriptor : {input, log, outPipe[1], errPipe[1], report[1]}) {
    if (descriptor >= 0) ::close(descriptor);
  }
  if (child < 0) {
    failure_ = std::string("fork failed: ") + std::strerror(errno);
    closeIfOpen(report[0]);
    closeIfOpen(outPipe[0]);
    closeIfOpen(errPipe[0]);
    return false;
  }
  pid_ = child;
  // Lets a group signal reach the child even before it has made its own group.
  ::setpgid(child, child);

  // The read blocks until the child either execs (0 bytes) or reports its errno (a full int), so
  // start never returns while the child sits between fork and exec.
  int execError = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &execError, sizeof execError);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  // The child has already called _exit(127), so waiting reaps it and leaves no zombie.
  if (got == sizeof execError) {
    ::waitpid(child, nullptr, 0);
    pid_ = -1;
    closeIfOpen(outPipe[0]);
    closeIfOpen(errPipe[0]);
    failure_ = name + " could not be started: " + std::strerror(execError);
    return false;
  }

  if (!options.logFile) {
    out_.descriptor = outPipe[0];
    err_.descriptor = errPipe[0];
    // The eventfd lets finishReading wake the reader out of its unbounded poll.
    wakeDescriptor_ = ::eventfd(0, EFD_CLOEXEC);
    reader_ = std::thread([this] { readOutput(); });
  }
  return true;
}

// Appends one read to pending and moves each complete line to lines, so "ab\ncd" yields "ab" and
// leaves "cd" pending. At end of file, or on an error other than EINTR or EAGAIN, it turns any
// unterminated rest into a last line, closes the descriptor and returns false.
bool ChildProcess::readInto(Stream& stream) {
  char buffer[4096];
  ssize_t count = ::read(stream.descriptor, buffer, sizeof buffer);
  if (count < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (count <= 0) {
    std::lock_guard lock(mutex_);
    if (!stream.pending.empty()) stream.lines.push_back(std::exchange(stream.pending, {}));
    closeIfOpen(stream.descriptor);
    return false;
  }
  std::lock_guard lock(mutex_);
  stream.pending.append(buffer, static_cast<size_t>(count));
  size_t lineEnd;
  while ((lineEnd = stream.pending.find('\n')) != std::string::npos) {
    stream.lines.push_back(stream.pending.substr(0, lineEnd));
    stream.pending.erase(0, lineEnd + 1);
  }
  return true;
}

void ChildProcess::readOutput() {
  for (;;) {
    // A closed stream has descriptor -1, which poll skips, so the other stream is still watched.
    std::array<pollfd, 3> watched{pollfd{out_.descriptor, POLLIN, 0},
                                  pollfd{err_.descriptor, POLLIN, 0},
                                  pollfd{wakeDescriptor_, POLLIN, 0}};
    if (out_.descriptor < 0 && err_.descriptor < 0) break;
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (watched[0].revents != 0) readInto(out_);
    if (watched[1].revents != 0) readInto(err_);
    // Waiters wake after every round, even when nothing was added. They only test lines they have
    // not checked yet.
    outputChanged_.notify_all();
    if (watched[2].revents != 0) {
      // The child has ended; a helper it left behind may still hold the pipes open, so take
      // what is there now and stop.
      for (Stream* stream : {&out_, &err_}) {
        if (stream->descriptor < 0) continue;
        ::fcntl(stream->descriptor, F_SETFL, O_NONBLOCK);
        while (readInto(*stream)) {
          pollfd more{stream->descriptor, POLLIN, 0};
          if (::poll(&more, 1, 0) <= 0) break;
        }
        std::lock_guard lock(mutex_);
        if (!stream->pending.empty()) stream->lines.push_back(std::exchange(stream->pending, {}));
      }
      break;
    }
  }
  std::lock_guard lock(mutex_);
  outputEnded_ = true;
  outputChanged_.notify_all();
}

// The reader finishes its last drain before the join returns, and only then are the descriptors
// closed. Without a reader (log file or never started) this does nothing.
void ChildProcess::finishReading() {
  if (!reader_.joinable()) return;
  uint64_t one = 1;
  ssize_t ignored = ::write(wakeDescriptor_, &one, sizeof one);
  (void)ignored;
  reader_.join();
  closeIfOpen(out_.descriptor);
  closeIfOpen(err_.descriptor);
  closeIfOpen(wakeDescriptor_);
}

// The exit is recorded once, and later calls return true from it. Under WNOHANG a running child
// gives false. Status 3 gives code 3 and signal 0; signal 9 gives code -1 and signal 9.
bool ChildProcess::reap(int options) {
  if (exit_) return true;
  if (pid_ <= 0) return false;
  int status = 0;
  pid_t result;
  do {
    result = ::waitpid(pid_, &status, options);
  } while (result < 0 && errno == EINTR);
  if (result != pid_) return false;
  ProcessExit ended;
  if (WIFEXITED(status)) ended.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) ended.signal = WTERMSIG(status);
  exit_ = ended;
  return true;
}

bool ChildProcess::isRunning() {
  return pid_ > 0 && !reap(WNOHANG);
}

std::optional<ProcessExit> ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
  if (pid_ <= 0 && !exit_) return std::nullopt;
  if (!exit_) {
    // A process descriptor becomes readable when the child ends: no polling of waitpid.
    int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (handle >= 0) {
      pollfd ended{handle, POLLIN, 0};
      int result;
      do {
        result = ::poll(&ended, 1, static_cast<int>(timeout.count()));
      } while (result < 0 && errno == EINTR);
      ::close(handle);
      // Only a readable descriptor means the child ended; a timeout leaves exit_ empty.
      if (result > 0) reap(0);
    } else {
      // Without pidfd_open, waitpid is tried every 5 ms until the deadline.
      auto deadline = Clock::now() + timeout;
      while (!reap(WNOHANG) && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  }
  if (!exit_) return std::nullopt;
  // The reader stops only once the child has ended, so the lines are final when this returns.
  finishReading();
  return exit_;
}

ProcessExit ChildProcess::stop(std::chrono::milliseconds grace) {
  if (!exit_ && pid_ > 0) {
    // -pid_ addresses the whole group. If that fails, the child alone is signalled.
    if (::kill(-pid_, SIGTERM) != 0) ::kill(pid_, SIGTERM);
    if (!waitForExit(grace)) {
      if (::kill(-pid_, SIGKILL) != 0) ::kill(pid_, SIGKILL);
      reap(0);
    }
  }
  // The group id equals the child's pid, so this also ends helpers left in the group, even after
  // the child itself ended.
  if (pid_ > 0) endGroup(pid_, grace);
  finishReading();
  pid_ = -1;
  // A child that was never reaped yields code -1 and signal 0.
  return exit_.value_or(ProcessExit{});
}

std::vector<std::string> ChildProcess::outputLines() const {
  std::lock_guard lock(mutex_);
  return out_.lines;
}

std::vector<std::string> ChildProcess::errorLines() const {
  std::lock_guard lock(mutex_);
  return err_.lines;
}

// The test runs while mutex_ is held, so it must not call outputLines or errorLines. checked
// carries the position across wakeups, so each line is tested once.
std::optional<std::string> ChildProcess::waitForOutputLine(
    const std::function<bool(const std::string&)>& test, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  size_t checked = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    for (; checked < out_.lines.size(); ++checked) {
      if (test(out_.lines[checked])) return out_.lines[checked];
    }
    // No further line can come once the reader has ended, or when there is none, as with a log
    // file.
    if (outputEnded_ || !reader_.joinable()) return std::nullopt;
    if (outputChanged_.wait_until(lock, deadline) == std::cv_status::timeout) {
      // Lines that arrived just before the timeout are still tested before giving up.
      for (; checked < out_.lines.size(); ++checked) {
        if (test(out_.lines[checked])) return out_.lines[checked];
      }
      return std::nullopt;
    }
  }
}

std::optional<std::string> ChildProcess::waitForOutput(const std::string& fragment,
                                                       std::chrono::milliseconds timeout) {
  return waitForOutputLine(
      [&](const std::string& line) { return line.find(fragment) != std::string::npos; }, timeout);
}

std::filesystem::path testProgram(const std::string& name) {
  return std::filesystem::path(MURMEL_TEST_PROGRAMS_DIR) / name;
}

std::optional<std::vector<std::string>> ChildProcess::run(Options options,
                                                          std::chrono::milliseconds timeout) {
  ChildProcess tool;
  if (!tool.start(std::move(options))) return std::nullopt;
  auto ended = tool.waitForExit(timeout);
  // A timeout or any status other than 0 stops the tool and returns nothing.
  if (!ended || !ended->exitedWith(0)) {
    tool.stop();
    return std::nullopt;
  }
  return tool.outputLines();
}

// Reads in chunks until a line end appears, so any bytes after the first line end are consumed and
// dropped. Each poll waits only for the time left, and a poll that times out or fails loops back
// to the deadline check.
std::string readFirstLine(int descriptor, std::chrono::milliseconds timeout) {
  std::string text;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (text.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd readable{descriptor, POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[256];
    ssize_t count = ::read(descriptor, buffer, sizeof buffer);
    // End of file or a read error before a line end gives an empty string.
    if (count <= 0) return {};
    text.append(buffer, static_cast<size_t>(count));
  }
  return text.substr(0, text.find('\n'));
}

}  // namespace testsupport

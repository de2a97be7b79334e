/*
 * Runs a private Xvfb as a forked child and learns its display number through a pipe. It also
 * holds stopChildProcess, which ends such children. A failed start stops the child and leaves a
 * reason in failure_.
 */
#include "Tests/Support/App/PrivateXServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace testsupport {

void stopChildProcess(pid_t pid, int graceMilliseconds) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  // The child is polled every 10 ms, so the default 2000 ms grace gives up to 200 checks before
  // SIGKILL.
  for (int waited = 0; waited < graceMilliseconds; waited += 10) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

PrivateXServer::PrivateXServer() {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) {
    failure_ = "cannot make a pipe for Xvfb";
    return;
  }
  pid_t pid = fork();
  if (pid < 0) {
    failure_ = "cannot fork for Xvfb";
    close(ready[0]);
    close(ready[1]);
    return;
  }
  if (pid == 0) {
    // The child: the server writes its display number to fd 3 once it accepts clients.
    if (ready[1] == 3)
      fcntl(3, F_SETFD, 0);
    else
      dup2(ready[1], 3);
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp",
           "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  // With the parent's write end closed, read returns 0 once Xvfb exits, ending the wait before the
  // deadline.
  close(ready[1]);
  std::string number;
  pollfd waiting{.fd = ready[0], .events = POLLIN, .revents = 0};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())
                                    .count());
    // Waits at most the time left, but never less than 1 ms.
    if (poll(&waiting, 1, std::max(left, 1)) <= 0) continue;
    char c = 0;
    ssize_t got = read(ready[0], &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || c == '\n') break;
    number += c;
  }
  close(ready[0]);
  // Xvfb that wrote nothing is stopped with a short 500 ms grace.
  if (number.empty()) {
    stopChildProcess(pid, 500);
    failure_ = "Xvfb did not start (is the xvfb package installed?)";
    return;
  }
  pid_ = pid;
  // For example, "1\n" on the pipe gives ":1".
  display_ = ":" + number;
}

PrivateXServer::~PrivateXServer() {
  stopChildProcess(pid_);
}

}  // namespace testsupport

#pragma once

#include <sys/types.h>
#include <string>

namespace testsupport {

// An Xvfb of the test's own on a free display number (chosen by the server, -displayfd), stopped
// again by its pid. Where it cannot start, failure() says why, for a skip message.
class PrivateXServer {
 public:
  PrivateXServer();
  ~PrivateXServer();
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

  bool isRunning() const { return pid_ > 0; }
  const std::string& display() const { return display_; }  // ":N"
  const std::string& failure() const { return failure_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string failure_;
};

// Ends a child process of ours: SIGTERM, then SIGKILL if it has not gone within the grace time,
// and reaps it.
void stopChildProcess(pid_t pid, int graceMilliseconds = 2000);

}  // namespace testsupport

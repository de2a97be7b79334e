#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Tests/Support/App/ChildProcess.h"
#include "Tests/Support/TemporaryDirectory.h"

namespace testsupport {

// A private session D-Bus for one test program, by default with the accessibility bus running
// and switched on (what a Qt program needs to show its widgets over AT-SPI).
//
//   testsupport::SessionBus bus;
//   if (!bus.start()) GTEST_SKIP() << bus.failure();
//   ... bus.environment() gives DBUS_SESSION_BUS_ADDRESS for a child; for this process, set it
//   with ScopedEnvironment before anything connects to the bus ...
//
// The bus and the accessibility launcher stop (and are waited for) when the value goes; what
// they started through D-Bus activation ends with them.
class SessionBus {
 public:
  struct Options {
    bool accessibility = true;
  };

  SessionBus();
  explicit SessionBus(Options options);
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  bool start();
  const std::string& failure() const { return failure_; }
  void stop();

  const std::string& address() const { return address_; }
  std::vector<std::pair<std::string, std::optional<std::string>>> environment() const;

  // Runs dbus-send on this bus with the arguments (after "--session --print-reply"); the reply's
  // lines, or nothing when the call fails.
  std::optional<std::vector<std::string>> send(const std::vector<std::string>& arguments) const;

 private:
  bool startAccessibility();

  Options options_;
  std::unique_ptr<TemporaryDirectory> folder_;
  ChildProcess daemon_;
  ChildProcess launcher_;
  std::string address_;
  std::string failure_;
};

}  // namespace testsupport

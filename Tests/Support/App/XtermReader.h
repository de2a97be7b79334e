#pragma once

#include <filesystem>
#include <string>

#include "Tests/Support/App/ChildProcess.h"

namespace testsupport {

// A real xterm to paste into, on the X display given: its shell writes every byte typed into it
// to a file at once (no line editing, no echo), and tells the id of the terminal's window.
//
//   testsupport::XtermReader xterm({{"DISPLAY", ":7"}}, folder);
//   ASSERT_NE(xterm.window(), 0u) << xterm.failure();
//   ... paste, then wait for xterm.received() ...
class XtermReader {
 public:
  XtermReader(const ChildProcess::Options::Environment& environment,
              const std::filesystem::path& folder);

  // The terminal's window once its shell runs (waiting for it); 0 when it did not come up.
  unsigned long window();
  const std::string& failure() const { return xterm_.failure(); }
  // Everything typed into the terminal so far.
  std::string received() const;

 private:
  std::filesystem::path received_;
  std::filesystem::path windowFile_;
  ChildProcess xterm_;
  bool started_ = false;
};

}  // namespace testsupport

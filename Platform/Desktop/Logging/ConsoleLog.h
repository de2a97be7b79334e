#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The application's log lines: plain lines on standard output (standard error for the lines the
// system log would take), each written whole with one write. Callable from any thread. Tests
// replace the sink to capture the lines.
class ConsoleLog {
 public:
  enum class Stream { out, err };
  using Sink = std::function<void(Stream, const std::string& line)>;

  static void out(std::string_view line);
  static void err(std::string_view line);

  // Replaces where lines go; an empty sink restores the standard streams. Returns the sink that
  // was set before.
  static Sink setSink(Sink sink);

  // Whether standard output is a terminal. Where it is not (autostart sends it to the system
  // journal), lines leave out what the user dictated. Tests may force the answer.
  static bool outputIsTerminal();
  static void forceOutputIsTerminal(std::optional<bool> answer);
};

}  // namespace platform

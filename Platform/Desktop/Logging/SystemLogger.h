#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace platform {

// A logger for the system log (syslog, which the systemd journal collects), named by a subsystem
// and a category like the loggers of other platforms: each message goes out as
// "[subsystem:category] message". Callable from any thread; tests replace the sink to capture the
// messages.
class SystemLogger {
 public:
  enum class Level { notice, error };
  struct Message {
    std::string subsystem;
    std::string category;
    Level level;
    std::string text;
  };
  using Sink = std::function<void(const Message&)>;

  SystemLogger(std::string subsystem, std::string category)
      : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

  // The everyday level (the journal's "notice").
  void notice(std::string_view text) const { write(Level::notice, text); }
  void error(std::string_view text) const { write(Level::error, text); }

  // Replaces where messages go; an empty sink restores the system log. Returns the previous sink.
  static Sink setSink(Sink sink);

 private:
  void write(Level level, std::string_view text) const;

  std::string subsystem_;
  std::string category_;
};

}  // namespace platform

#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velnor {

// The engine's logger: a small immutable value that each component owns with its own category.
// A call only hands the line to the process-wide LogConsole; formatting and output happen on
// the console's writer thread, so callers never wait and never see a failure.
class AppLogger {
 public:
  enum class Level : int { debug = 0, info = 1, notice = 2, warning = 3, error = 4, fault = 5 };

  // Levels exist only for raw values 0 to 5.
  static std::optional<Level> levelFromRawValue(int rawValue);

  static const std::string defaultSubsystem;

  explicit AppLogger(std::string category);
  AppLogger(std::string subsystem, std::string category);

  const std::string& subsystem() const { return subsystem_; }
  const std::string& category() const { return category_; }

  void debug(std::string_view message) const { log(Level::debug, message); }
  void info(std::string_view message) const { log(Level::info, message); }
  void notice(std::string_view message) const { log(Level::notice, message); }
  void warning(std::string_view message) const { log(Level::warning, message); }
  void error(std::string_view message) const { log(Level::error, message); }
  void fault(std::string_view message) const { log(Level::fault, message); }

 private:
  void log(Level level, std::string_view message) const;

  std::string subsystem_;
  std::string category_;
};

}  // namespace velnor

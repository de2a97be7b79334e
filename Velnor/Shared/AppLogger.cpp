/*
 * Builds loggers under the default subsystem unless one is given, and maps raw values 0 to 5 onto
 * levels.
 */
#include "Velnor/Shared/AppLogger.h"

#include "Velnor/Shared/LogConsole.h"

namespace velnor {

const std::string AppLogger::defaultSubsystem = "com.brenlow";

std::optional<AppLogger::Level> AppLogger::levelFromRawValue(int rawValue) {
  if (rawValue < 0 || rawValue > 5) return std::nullopt;
  return static_cast<Level>(rawValue);
}

AppLogger::AppLogger(std::string category) : AppLogger(defaultSubsystem, std::move(category)) {}

AppLogger::AppLogger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

// Only the level, category and message reach the console; the subsystem is not passed on.
void AppLogger::log(Level level, std::string_view message) const {
  LogConsole::shared().enqueue(level, category_, std::string(message));
}

}  // namespace velnor

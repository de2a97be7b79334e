#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

// The last lines of a service's log file, on one line, for a message that says why the service
// did not start; "(empty log)" when there is nothing.
std::string lastLines(const std::filesystem::path& log, size_t count = 5);

}  // namespace testsupport

#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace testsupport {

// A full disk for a test: runs the scenario on a thread of its own that sees a tmpfs of the given
// size at the folder (in a private mount namespace of that thread; the rest of the process, and
// every other process, sees the folder as it was). The tmpfs and what the scenario wrote there go
// when it ends. Mounting needs root (CAP_SYS_ADMIN): elsewhere nothing runs and the reason is
// returned, for the test to skip with. What the scenario throws is thrown on the caller's thread.
std::optional<std::string> runOnSmallFileSystem(const std::filesystem::path& folder,
                                                std::uint64_t bytes,
                                                const std::function<void()>& scenario);

}  // namespace testsupport

/*
 * Gathers the host facts and joins them into one line. host() reads the os-release and cpuinfo
 * paths named in Sources and queries uname and sysconf, format() builds the text, and summary()
 * chains the two. logOnce defers to the shared reporter, which uses the default Sources, and no
 * result is cached.
 */
#include "Velnor/Shared/SystemInfo.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string_view>

#include "Platform/Foundation/ByteCountFormatter.h"
#include "Velnor/Shared/SystemInfoReporter.h"

namespace velnor {
namespace {

// Strips spaces, tabs and carriage returns at both ends; an empty or all-blank text gives an empty
// view.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Values in os-release files follow shell quoting: "double" (with backslash escapes) or 'single'.
std::string unquoted(std::string_view value) {
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
    return std::string(value.substr(1, value.size() - 2));
  }
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::string(value);
  std::string result;
  const std::string_view inner = value.substr(1, value.size() - 2);
  for (size_t i = 0; i < inner.size(); ++i) {
    // A backslash is dropped and the character after it kept, so the inner a\"b reads as a"b; a
    // lone backslash at the very end stays.
    if (inner[i] == '\\' && i + 1 < inner.size()) ++i;
    result += inner[i];
  }
  return result;
}

std::optional<std::string> prettyName(std::ifstream& file) {
  constexpr std::string_view key = "PRETTY_NAME=";
  for (std::string line; std::getline(file, line);) {
    const std::string_view entry = trimmed(line);
    // The key must open the trimmed line, and the first such line wins: PRETTY_NAME="My OS 1"
    // gives My OS 1.
    if (entry.substr(0, key.size()) == key) return unquoted(trimmed(entry.substr(key.size())));
  }
  return std::nullopt;
}

std::string kernelRelease() {
  utsname names{};
  if (uname(&names) != 0) return "unknown";
  return names.release;
}

long sysconfValue(int name) {
  const long value = sysconf(name);
  // sysconf gives -1 for an unknown value; turning that into 0 keeps the unsigned memory product
  // from wrapping to a huge number.
  return value < 0 ? 0 : value;
}

}  // namespace

std::string SystemInfo::summary() {
  return summary(Sources{});
}

std::string SystemInfo::summary(const Sources& sources) {
  return format(host(sources));
}

void SystemInfo::logOnce(const AppLogger& logger) {
  SystemInfoReporter::shared().logIfNeeded(logger);
}

SystemInfo::Host SystemInfo::host(const Sources& sources) {
  Host host;
  host.osVersion = osVersion(sources);
  host.architecture = architecture();
  host.chip = chipName(sources.cpuInfoFile);
  host.activeProcessors = sysconfValue(_SC_NPROCESSORS_ONLN);
  host.totalProcessors = sysconfValue(_SC_NPROCESSORS_CONF);
  // Multiplied in 64 bits: 8,000,000 pages of 4096 bytes are 32,768,000,000 bytes, past any 32-bit
  // range.
  host.physicalMemory = static_cast<std::uint64_t>(sysconfValue(_SC_PHYS_PAGES)) *
                        static_cast<std::uint64_t>(sysconfValue(_SC_PAGESIZE));
  return host;
}

std::string SystemInfo::format(const Host& host) {
  return "Linux " + host.osVersion + ", arch=" + host.architecture + ", chip=" + host.chip +
         ", cores=" + std::to_string(host.activeProcessors) + "/" +
         std::to_string(host.totalProcessors) +
         ", mem=" + platform::ByteCountFormatter::binaryString(host.physicalMemory);
}

std::string SystemInfo::osVersion(const Sources& sources) {
  for (const auto& path : sources.osReleaseFiles) {
    std::ifstream file(path);
    if (!file) continue;
    const auto name = prettyName(file);
    if (name && !name->empty()) return *name;
    // Only the first readable file counts. With no usable PRETTY_NAME in it the loop stops here,
    // and the kernel release is used rather than the next path.
    break;
  }
  return kernelRelease();
}

std::string SystemInfo::chipName(const std::filesystem::path& cpuInfoFile) {
  std::ifstream file(cpuInfoFile);
  for (std::string line; std::getline(file, line);) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (trimmed(std::string_view(line).substr(0, colon)) == "model name") {
      return std::string(trimmed(std::string_view(line).substr(colon + 1)));
    }
  }
  return "UnknownChip";
}

std::string SystemInfo::architecture() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "i386";
#else
  return "unknown";
#endif
}

}  // namespace velnor

#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Velnor/Shared/AppLogger.h"

namespace velnor {

// Describes the machine the engine runs on in one line, e.g.
// "Linux Debian GNU/Linux 12 (bookworm), arch=x86_64, chip=AMD Ryzen 7 5800X 8-Core Processor,
// cores=16/16, mem=31.27 GB". Linux has no translation layer that a process can see, so unlike a
// host with one the line says nothing about translation. Nothing is cached: every call reads
// afresh.
class SystemInfo {
 public:
  // Where the facts are read from; tests point these at fixture files.
  struct Sources {
    // The first of these files that can be read is the only one consulted.
    std::vector<std::filesystem::path> osReleaseFiles{"/etc/os-release", "/usr/lib/os-release"};
    std::filesystem::path cpuInfoFile{"/proc/cpuinfo"};
  };

  struct Host {
    std::string osVersion;
    std::string architecture;
    std::string chip;
    long activeProcessors = 0;
    long totalProcessors = 0;
    std::uint64_t physicalMemory = 0;
  };

  SystemInfo() = delete;

  static std::string summary();
  static std::string summary(const Sources& sources);

  // Logs "Host environment: " and the summary at info level, once per process.
  static void logOnce(const AppLogger& logger);

  static Host host(const Sources& sources);
  static std::string format(const Host& host);

  // PRETTY_NAME of the os-release file, else the kernel release.
  static std::string osVersion(const Sources& sources);
  // The first "model name" of the cpuinfo file, else "UnknownChip"; an empty name is kept.
  static std::string chipName(const std::filesystem::path& cpuInfoFile);
  // Fixed when the engine is built.
  static std::string architecture();
};

}  // namespace velnor

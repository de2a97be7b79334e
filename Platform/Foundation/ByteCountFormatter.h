#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Formats byte counts for people in the binary count style (1,024 bytes to the kilobyte), the
// way the desktop shows memory sizes: "Zero KB", "1 byte", "512 bytes", "3 KB", "1.5 MB",
// "16 GB", "1.25 TB".
class ByteCountFormatter {
 public:
  // Kilobytes show no fraction digits, megabytes at most one, larger units at most two; trailing
  // zeros are dropped. Values are rounded half to even, and a value that rounds up to 1,024 of
  // its unit is shown in the next unit. The whole number part is grouped by thousands with ",".
  static std::string binaryString(std::uint64_t byteCount);
};

}  // namespace platform

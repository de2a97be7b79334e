#include "Platform/Foundation/ByteCountFormatter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace platform {
namespace {

TEST(ByteCountFormatterTest, BinaryStringTable) {
  struct Case {
    std::uint64_t bytes;
    std::string text;
  };
  const std::vector<Case> cases = {
      {0, "Zero KB"},
      {1, "1 byte"},
      {2, "2 bytes"},
      {1023, "1,023 bytes"},
      {1024, "1 KB"},
      {1536, "2 KB"},         // 1.5 KB, tie rounds to even
      {2560, "2 KB"},         // 2.5 KB, tie rounds to even
      {1000000, "977 KB"},    // 976.56 KB
      {1024000, "1,000 KB"},  // grouped below the next unit
      {1048575, "1 MB"},      // 1023.999 KB rounds up into the next unit
      {1048576, "1 MB"},
      {1310720, "1.2 MB"},  // 1.25 MB, one fraction digit, tie to even
      {1572864, "1.5 MB"},
      {1835008, "1.8 MB"},      // 1.75 MB
      {1207959552, "1.12 GB"},  // 1.125 GB, two fraction digits, tie to even
      {1610612736, "1.5 GB"},   // trailing zero dropped
      {8000000000, "7.45 GB"},
      {17179869184, "16 GB"},
      {33485660160, "31.19 GB"},
      {34359738368, "32 GB"},
      {1099511627775, "1 TB"},  // 1023.99999 GB
      {1099511627776, "1 TB"},
      {std::numeric_limits<std::uint64_t>::max(), "16 EB"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(ByteCountFormatter::binaryString(bytes), text) << bytes;
  }
}

}  // namespace
}  // namespace platform

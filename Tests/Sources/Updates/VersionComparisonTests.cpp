// Which manifest versions count as newer than the running one.

#include <gtest/gtest.h>

#include "Sources/Updates/VersionComparison.h"

namespace {

using murmel::isNewerVersion;
using murmel::versionNumbers;

TEST(VersionComparisonTest, ComparesNumberByNumber) {
  struct Row {
    const char* latest;
    const char* current;
    bool newer;
  };
  const Row rows[] = {
      {"1.2.0", "1.2", false},
      {"1.10", "1.9", true},
      {"2.0", "1.9.9", true},
      {"1.2", "1.2.1", false},
      {"1.3-beta", "1.2", false},
      {"1..4", "1.3", true},
      {"0.0.1", "0", true},
      {"beta", "1.0", false},
      {"1.0", "1.0", false},
      {"0.9", "1.0", false},
      // Signs: an explicit plus is the number itself; a negative piece is below zero.
      {"+2", "1", true},
      {"1.-1", "1", false},
      {"1.-1", "1.-2", true},
      {"+-1", "0", false},  // not a number: nothing against 0
      {"-", "0", false},
      // A piece beyond 64 bits is dropped, and the next one closes up.
      {"1.99999999999999999999.3", "1.2", true},
      {"9223372036854775807", "9223372036854775806", true},
      {"-9223372036854775808", "-9223372036854775807", false},
      // Empty texts and empty pieces compare as nothing.
      {"", "", false},
      {"", "0", false},
      {"1", "", true},
      {".", "0", false},
      {".1.", "0.9", true},
      // Only the digits 0 to 9; no white space, no other digits.
      {" 2", "1", false},
      {"2 ", "1", false},
      {"\u0662", "1", false},  // an Arabic-Indic two
      {"0x10", "1", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(isNewerVersion(QString::fromUtf8(row.latest), QString::fromUtf8(row.current)),
              row.newer)
        << row.latest << " against " << row.current;
  }
}

TEST(VersionComparisonTest, ReadsTheNumbersOfEachPiece) {
  EXPECT_EQ(versionNumbers("1.beta.3"), (std::vector<qint64>{1, 3}));
  EXPECT_EQ(versionNumbers("1.3-beta"), (std::vector<qint64>{1}));
  EXPECT_EQ(versionNumbers("+7.-8.009"), (std::vector<qint64>{7, -8, 9}));
  EXPECT_EQ(versionNumbers("-9223372036854775808.9223372036854775808"),
            (std::vector<qint64>{std::numeric_limits<qint64>::min()}));
  EXPECT_TRUE(versionNumbers("..").empty());
}

}  // namespace

/*
 * Checks how LogText turns numbers into log text: describe gives the shortest digits that read
 * back to the same value, keeps a trailing .0 on integral values and uses exponent form for very
 * small or very large magnitudes, while fixed gives a set number of decimals, rounded as printf
 * rounds. Both must print a point even when the C locale uses a comma.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

#include "Platform/Desktop/Logging/LogText.h"
#include "Tests/Support/App/ChildProcess.h"
#include "Tests/Support/TemporaryDirectory.h"

namespace {

using platform::LogText;

TEST(LogTextTest, DoublesReadAsTheLinesPrintThem) {
  struct Row {
    double value;
    const char* text;
  };
  // Both borders of exponent form are pinned: 0.0001 and 0.00012 stay positional while 0.00001
  // switches, and 2^54 is still written in full while the double just above it is not.
  const Row rows[] = {
      {48000.0, "48000.0"},
      {16000, "16000.0"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {0.9500000000000006, "0.9500000000000006"},
      {-2.25, "-2.25"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {0.00001, "1e-05"},
      {-0.000015, "-1.5e-05"},
      {5e-324, "5e-324"},
      {9007199254740992.0, "9007199254740992.0"},
      {0x1.0p54, "18014398509481984.0"},
      {0x1.0000000000001p54, "1.8014398509481988e+16"},
      {1e100, "1e+100"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "nan"},
  };
  for (const auto& row : rows) EXPECT_EQ(LogText::describe(row.value), row.text);
}

// A float is described with the shortest digits for a float, so 0.1f gives 0.1, not the longer
// digits its double widening would need.
TEST(LogTextTest, FloatsUseTheirOwnShortestDigits) {
  EXPECT_EQ(LogText::describe(0.1f), "0.1");
  EXPECT_EQ(LogText::describe(0.6f), "0.6");
  EXPECT_EQ(LogText::describe(16777216.0f), "16777216.0");
  EXPECT_EQ(LogText::describe(0x1.0p25f), "33554432.0");
  EXPECT_EQ(LogText::describe(1e8f), "1e+08");
  EXPECT_EQ(LogText::describe(0.00005f), "5e-05");
}

TEST(LogTextTest, FixedDigitsRoundAsPrintfDoes) {
  EXPECT_EQ(LogText::fixed(0.7, 2), "0.70");
  EXPECT_EQ(LogText::fixed(0.007, 4), "0.0070");
  // 2.5 and -1.25 are exact binary ties, resolved to the even digit as printf does: 2 and -1.2.
  EXPECT_EQ(LogText::fixed(2.5, 0), "2");
  EXPECT_EQ(LogText::fixed(-1.25, 1), "-1.2");
  EXPECT_EQ(LogText::fixed(1234567.891, 3), "1234567.891");
}

// A locale whose decimal separator is a comma, made for this test with localedef; nothing when
// the locale sources are not installed.
std::optional<std::string> commaLocale(const std::filesystem::path& folder) {
  // localedef builds the de_DE locale into the temporary folder; LOCPATH, set below, makes
  // setlocale look there.
  if (!testsupport::ChildProcess::run({.command = {"localedef", "-i", "de_DE", "-f", "UTF-8",
                                                   (folder / "de_DE.UTF-8").string()}},
                                      std::chrono::seconds(60))) {
    return std::nullopt;
  }
  return "de_DE.UTF-8";
}

TEST(LogTextTest, APointWhateverTheLocale) {
  testsupport::TemporaryDirectory folder("murmel-locale");
  auto locale = commaLocale(folder.path());
  if (!locale) GTEST_SKIP() << "cannot build a de_DE locale (localedef or locale sources missing)";
  testsupport::ScopedEnvironment path("LOCPATH", folder.path().c_str());
  // The current locale name is copied before switching, since the string setlocale returns may be
  // overwritten by the next call.
  std::string previous = std::setlocale(LC_ALL, nullptr);
  ASSERT_NE(std::setlocale(LC_ALL, locale->c_str()), nullptr);
  char printed[32];
  std::snprintf(printed, sizeof printed, "%.1f", 0.5);
  std::string described = LogText::describe(0.5);
  std::string fixed = LogText::fixed(0.5, 2);
  // The locale is restored before any assertion, so a failing ASSERT cannot leave it changed for
  // later tests.
  std::setlocale(LC_ALL, previous.c_str());
  // Confirms the comma locale really took effect, so the points below are not just the default.
  ASSERT_EQ(std::string(printed), "0,5") << "the locale should use a comma";
  EXPECT_EQ(described, "0.5");
  EXPECT_EQ(fixed, "0.50");
}

}  // namespace

/*
 * Tests how SystemInfo reads host facts from os-release and cpuinfo files, how it formats the host
 * line, and that SystemInfoReporter logs that line once per process. The fixture writes file
 * contents into a temporary directory and bundles their paths as SystemInfo::Sources, so each test
 * controls what the parser sees. Facts that cannot be faked, such as the kernel release, core
 * counts and memory, are checked against uname or by pattern.
 */
#include "Velnor/Shared/SystemInfo.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TemporaryDirectory.h"
#include "Velnor/Shared/LogConsole.h"
#include "Velnor/Shared/SystemInfoReporter.h"

namespace velnor {
namespace {

class SystemInfoTest : public ::testing::Test {
 protected:
  // Writes content to a file of that name in the temporary directory and returns its path; the
  // same name written again is overwritten.
  std::filesystem::path fixture(const std::string& name, const std::string& content) {
    const auto path = directory.path() / name;
    std::ofstream(path) << content;
    return path;
  }

  SystemInfo::Sources sources(const std::string& osRelease, const std::string& cpuInfo) {
    SystemInfo::Sources result;
    result.osReleaseFiles = {fixture("os-release", osRelease)};
    result.cpuInfoFile = fixture("cpuinfo", cpuInfo);
    return result;
  }

  testsupport::TemporaryDirectory directory;
};

// Two processor blocks with different model names, so that the chip test shows only the first is
// taken.
const char* const x86CpuInfo =
    "processor\t: 0\n"
    "vendor_id\t: GenuineIntel\n"
    "model\t\t: 158\n"
    "model name\t: Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz\n"
    "\n"
    "processor\t: 1\n"
    "model name\t: Second Core Name\n";

// An arm64 host's cpuinfo names no model.
const char* const armCpuInfo =
    "processor\t: 0\n"
    "BogoMIPS\t: 48.00\n"
    "CPU implementer\t: 0x41\n"
    "CPU part\t: 0xd0c\n";

TEST_F(SystemInfoTest, ChipIsTheFirstModelName) {
  EXPECT_EQ(SystemInfo::chipName(fixture("cpuinfo", x86CpuInfo)),
            "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz");
}

TEST_F(SystemInfoTest, ChipWithoutModelNameIsUnknownChip) {
  EXPECT_EQ(SystemInfo::chipName(fixture("cpuinfo", armCpuInfo)), "UnknownChip");
  EXPECT_EQ(SystemInfo::chipName(directory.path() / "missing"), "UnknownChip");
}

TEST_F(SystemInfoTest, EmptyModelNameIsKept) {
  EXPECT_EQ(SystemInfo::chipName(fixture("cpuinfo", "model name\t:\n")), "");
}

TEST_F(SystemInfoTest, VersionIsThePrettyNameUnquoted) {
  struct Case {
    std::string line;
    std::string version;
  };
  const std::vector<Case> cases = {
      {R"x(PRETTY_NAME="Debian GNU/Linux 12 (bookworm)")x", "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME='Fedora Linux 39'", "Fedora Linux 39"},
      {"PRETTY_NAME=Alpine", "Alpine"},
      {R"(PRETTY_NAME="Say \"hi\" \\ \$HOME")", R"(Say "hi" \ $HOME)"},
  };
  for (const auto& [line, version] : cases) {
    // The pretty name sits between other keys so only its line counts; the cases cover double,
    // single and no quotes, and backslash escapes inside double quotes.
    const auto os = fixture("os-release", "NAME=\"Other\"\n" + line + "\nID=x\n");
    SystemInfo::Sources from;
    from.osReleaseFiles = {os};
    EXPECT_EQ(SystemInfo::osVersion(from), version) << line;
  }
}

TEST_F(SystemInfoTest, VersionFallsBackToKernelRelease) {
  utsname names{};
  ASSERT_EQ(uname(&names), 0);
  SystemInfo::Sources from;
  from.osReleaseFiles = {directory.path() / "missing"};
  EXPECT_EQ(SystemInfo::osVersion(from), names.release);
  from.osReleaseFiles = {fixture("os-release", "NAME=Debian\nPRETTY_NAME=\"\"\n")};
  EXPECT_EQ(SystemInfo::osVersion(from), names.release);
}

TEST_F(SystemInfoTest, OnlyTheFirstReadableOsReleaseFileCounts) {
  SystemInfo::Sources from;
  from.osReleaseFiles = {directory.path() / "missing",
                         fixture("usr-os-release", "PRETTY_NAME=B\n")};
  EXPECT_EQ(SystemInfo::osVersion(from), "B");
  // A readable file without a pretty name does not send the search on to the next file.
  from.osReleaseFiles = {fixture("etc-os-release", "NAME=A\n"),
                         directory.path() / "usr-os-release"};
  // The second path still names the file holding PRETTY_NAME=B written above, so the uname result
  // shows it was never read.
  utsname names{};
  ASSERT_EQ(uname(&names), 0);
  EXPECT_EQ(SystemInfo::osVersion(from), names.release);
}

TEST_F(SystemInfoTest, FormatJoinsTheFactsInOrder) {
  // Facts in order: version, arch, chip, two core counts and memory in bytes; 17179869184 is 16 ×
  // 1024³, shown as 16 GB.
  SystemInfo::Host host{"Debian GNU/Linux 12 (bookworm)", "x86_64", "Some CPU", 8, 10, 17179869184};
  EXPECT_EQ(SystemInfo::format(host),
            "Linux Debian GNU/Linux 12 (bookworm), arch=x86_64, chip=Some CPU, cores=8/10, "
            "mem=16 GB");
  // 1610612736 bytes is 1.5 × 1024³, so memory shows one decimal.
  host.physicalMemory = 1610612736;
  EXPECT_TRUE(SystemInfo::format(host).ends_with(", mem=1.5 GB"));
}

// Only os-release and cpuinfo come from fixtures; arch, cores and memory come from the machine, so
// they are matched by pattern, with the first core count at least 1 and at most the second.
TEST_F(SystemInfoTest, SummaryReadsTheSourcesAndTheMachine) {
  const auto summary = SystemInfo::summary(sources("PRETTY_NAME=\"Test OS 1\"\n", armCpuInfo));
  const std::regex expected(
      R"(Linux Test OS 1, arch=(x86_64|arm64), chip=UnknownChip, cores=(\d+)/(\d+), )"
      R"(mem=[\d,.]+ (KB|MB|GB|TB))");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(summary, match, expected)) << summary;
  EXPECT_GE(std::stoi(match[2]), 1);
  EXPECT_LE(std::stoi(match[2]), std::stoi(match[3]));
}

class SystemInfoReporterTest : public ::testing::Test {
 protected:
  testsupport::LogCapture log;
};

TEST_F(SystemInfoReporterTest, HostLineIsLoggedOncePerProcessFromManyThreads) {
  // Another test of this process may have logged the line already; then none may follow.
  const bool loggedBefore = SystemInfoReporter::shared().didLog();
  const AppLogger logger("DownloadUtils");
  // Sixteen threads spin until go is set so that their logOnce calls race; the extra call after
  // the joins shows a later call logs nothing.
  std::atomic<bool> go = false;
  std::vector<std::thread> callers;
  for (int i = 0; i < 16; ++i) {
    callers.emplace_back([&] {
      while (!go) std::this_thread::yield();
      SystemInfo::logOnce(logger);
    });
  }
  go = true;
  for (auto& caller : callers) caller.join();
  SystemInfo::logOnce(logger);
  const std::vector<std::string> lines = log.writtenLines();

  EXPECT_TRUE(SystemInfoReporter::shared().didLog());
  // One line from this test, or none if the shared reporter had already logged in this process.
  ASSERT_EQ(lines.size(), loggedBefore ? 0u : 1u);
  if (!loggedBefore) {
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex(R"(\[[\d:.]+\] \[INFO\] \[Velnor\.DownloadUtils\] )"
                             R"(Host environment: Linux .*, mem=[\d,.]+ (KB|MB|GB|TB)\n)")))
        << lines[0];
  }
}

}  // namespace
}  // namespace velnor

// The install tree and the Debian package of this build: exactly the program, its desktop entry
// (which the freedesktop validator accepts), its icons and the licence notes, nothing outside the
// prefix; the package depends on the runtime packages of scripts/packages.sh, which provide every
// library the program links.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "Platform/Desktop/Autostart/InstalledProgram.h"
#include "Tests/Support/App/ChildProcess.h"
#include "Tests/Support/FileContents.h"
#include "Tests/Support/TemporaryDirectory.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::contentOf;

const std::string applicationId = MURMEL_APPLICATION_ID;

// Splits on whitespace and drops empty pieces, so blank text yields an empty list. It reads the
// space-separated lists the build passes in (icon sizes, runtime packages) and strips versions:
// "libc6 (>= 2.34)" gives "libc6" first.
std::vector<std::string> words(const std::string& text) {
  std::istringstream stream(text);
  std::vector<std::string> found;
  for (std::string word; stream >> word;) found.push_back(word);
  return found;
}

// The files an installation holds, relative to its prefix.
std::set<std::string> expectedFiles() {
  // Holds four fixed files plus one PNG per icon size: a size of "48" adds
  // "share/icons/hicolor/48x48/apps/<id>.png". Both the staged install and the package contents
  // are checked against this set, each under its own prefix.
  std::set<std::string> files = {
      "bin/murmel",
      "share/applications/" + applicationId + ".desktop",
      "share/icons/hicolor/scalable/apps/" + applicationId + ".svg",
      "share/doc/murmel/copyright",
  };
  for (const std::string& size : words(MURMEL_ICON_SIZES)) {
    files.insert("share/icons/hicolor/" + size + "x" + size + "/apps/" + applicationId + ".png");
  }
  return files;
}

// Lists only non-directory entries, relative to root. Empty folders are therefore ignored, and the
// set compares equal wherever the scratch folder lies.
std::set<std::string> filesBelow(const fs::path& root) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_directory()) files.insert(fs::relative(entry.path(), root).string());
  }
  return files;
}

struct Ran {
  testsupport::ProcessExit exit;
  std::vector<std::string> out;
  std::vector<std::string> err;
};

// Runs a command to its end and keeps what it printed.
Ran run(std::vector<std::string> command, ChildProcess::Options::Environment environment = {},
        std::chrono::milliseconds timeout = 120s) {
  ChildProcess tool;
  Ran ran;
  // If the command can't start, exit stays default-constructed and err holds the start failure.
  // The caller's exitedWith(0) check then fails and prints why.
  if (!tool.start({.command = std::move(command), .environment = std::move(environment)})) {
    ran.err = {tool.failure()};
    return ran;
  }
  std::optional<testsupport::ProcessExit> ended = tool.waitForExit(timeout);
  // A command still running at the timeout is stopped, and the exit that stop() reports is kept.
  // The lines it printed so far are collected either way.
  ran.exit = ended ? *ended : tool.stop();
  ran.out = tool.outputLines();
  ran.err = tool.errorLines();
  return ran;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Width and height from a PNG file's header.
std::pair<uint32_t, uint32_t> pngSize(const fs::path& file) {
  std::string bytes = contentOf(file);
  // After the 8-byte signature (whose bytes 1 to 3 read "PNG") come IHDR's length and type, so
  // width sits at offset 16 and height at 20. Short or non-PNG files give {0, 0}, which fails
  // against any real icon size.
  if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
  auto number = [&](size_t at) {
    uint32_t value = 0;
    for (size_t i = at; i < at + 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[i]);
    return value;
  };
  return {number(16), number(20)};
}

bool onPath(const std::string& program) {
  // The name reaches the shell as $0 rather than as part of the script text, so the shell never
  // parses it. command -v exits 0 only when it finds the program.
  return run({"sh", "-c", "command -v \"$0\"", program}).exit.exitedWith(0);
}

class PackagingTest : public ::testing::Test {
 protected:
  testsupport::TemporaryDirectory scratch{"murmel-packaging"};
};

TEST_F(PackagingTest, TheInstallTreeHoldsExactlyTheProgramItsEntryIconsAndNotes) {
  // Staged below a folder of its own: a rule that wrote outside the prefix would show up there
  // beside the prefix.
  const fs::path stage = scratch.path() / "stage";
  const std::string prefix = "/opt/murmel-test";
  // DESTDIR is joined in front of the prefix. Files therefore land under stage/opt/murmel-test,
  // while the install itself is still told its prefix is /opt/murmel-test.
  Ran installed = run({MURMEL_CMAKE_COMMAND, "--install", MURMEL_BUILD_DIR, "--prefix", prefix},
                      {{"DESTDIR", stage.string()}});
  ASSERT_TRUE(installed.exit.exitedWith(0)) << joined(installed.err) << joined(installed.out);
  // The expected set is prefixed the same way. Anything written beside opt/murmel-test, or missing
  // below it, makes the two sets differ.
  EXPECT_EQ(filesBelow(stage), [&] {
    std::set<std::string> staged;
    for (const std::string& file : expectedFiles()) staged.insert("opt/murmel-test/" + file);
    return staged;
  }());
  const fs::path root = stage / "opt/murmel-test";

  // The installed binary must print exactly one line, "murmel" and the version, with DISPLAY set
  // to std::nullopt in the child's environment.
  Ran version = run({(root / "bin/murmel").string(), "--version"}, {{"DISPLAY", std::nullopt}});
  EXPECT_TRUE(version.exit.exitedWith(0)) << joined(version.err);
  EXPECT_EQ(version.out, std::vector<std::string>{"murmel " MURMEL_VERSION});

  for (const std::string& size : words(MURMEL_ICON_SIZES)) {
    uint32_t pixels = static_cast<uint32_t>(std::stoul(size));
    EXPECT_EQ(pngSize(root / ("share/icons/hicolor/" + size + "x" + size + "/apps/" +
                              applicationId + ".png")),
              std::make_pair(pixels, pixels))
        << size;
  }
  EXPECT_EQ(contentOf(root / ("share/icons/hicolor/scalable/apps/" + applicationId + ".svg")),
            contentOf(fs::path(MURMEL_SOURCE_DIR) / "Sources/Windows/About/murmel.svg"));

  // Running from this tree, murmel knows it runs installed, and launch at login starts the
  // installed program rather than whatever binary the build folder holds.
  const QString program = QString::fromStdString((root / "bin/murmel").string());
  EXPECT_EQ(
      platform::InstalledProgram::of({.runningProgram = program,
                                      .programName = "murmel",
                                      .applicationId = QString::fromStdString(applicationId)}),
      program);
}

TEST_F(PackagingTest, TheDesktopEntryValidatesAndStartsTheProgramWithItsIcon) {
  const fs::path entry = fs::path(MURMEL_BUILD_DIR) / "packaging" / (applicationId + ".desktop");
  if (!onPath("desktop-file-validate")) {
    GTEST_SKIP() << "desktop-file-validate (desktop-file-utils) is not installed";
  }
  Ran validated = run({"desktop-file-validate", entry.string()});
  EXPECT_TRUE(validated.exit.exitedWith(0)) << joined(validated.out) << joined(validated.err);
  // Hints too: one of them is a second main category, which lists the program twice in menus.
  for (const std::string& line : validated.out) {
    EXPECT_EQ(line.find("error:"), std::string::npos) << line;
    EXPECT_EQ(line.find("warning:"), std::string::npos) << line;
    EXPECT_EQ(line.find("hint:"), std::string::npos) << line;
  }
  std::string text = contentOf(entry);
  const std::vector<std::string> lines = {"Name=murmel", "Exec=murmel", "Icon=" + applicationId,
                                          "Categories=Utility;Accessibility;", "Type=Application"};
  for (const std::string& line : lines) {
    // The newlines on both sides make each key match only a whole line. The file's first line has
    // no newline before it, so none of these lines can be matched there.
    EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << line;
  }
}

TEST_F(PackagingTest, TheRuntimePackagesProvideEveryLibraryTheProgramLinks) {
  // dpkg-shlibdeps names the packages of the libraries a binary links, as Debian's packaging
  // tools do; it reads a control file in the folder it runs in.
  if (!onPath("dpkg-shlibdeps")) GTEST_SKIP() << "dpkg-shlibdeps (dpkg-dev) is not installed";
#ifdef MURMEL_SANITIZED_BUILD
  GTEST_SKIP() << "a sanitizer's runtime makes every library the build links look used (and is "
                  "one more); the release build's program is the one packaged and checked";
#endif
  // The control file that dpkg-shlibdeps reads is written empty; the test only needs it to exist
  // in the folder the tool runs in.
  testsupport::writeTextFile(scratch.path() / "debian/control", "");
  // The folder and the binary reach the shell as $0 and $1. -O prints the substitution variables
  // to standard output instead of a file, and -e names the executable to scan.
  Ran found = run({"sh", "-c", "cd \"$0\" && dpkg-shlibdeps -O -e \"$1\"", scratch.path().string(),
                   std::string(MURMEL_BUILD_DIR) + "/murmel"});
  ASSERT_TRUE(found.exit.exitedWith(0)) << joined(found.err);
  ASSERT_EQ(found.out.size(), 1u) << joined(found.out);
  const std::string prefix = "shlibs:Depends=";
  ASSERT_EQ(found.out[0].rfind(prefix, 0), 0u) << found.out[0];

  std::vector<std::string> runtime = words(MURMEL_RUNTIME_PACKAGES);
  std::vector<std::string> missing;
  std::istringstream list(found.out[0].substr(prefix.size()));
  // Splits the list at commas: "libc6 (>= 2.34), libstdc++6" yields "libc6" and "libstdc++6". For
  // an alternative such as "a | b", only "a" is checked. An empty item would make at(0) throw,
  // which fails the test.
  for (std::string dependency; std::getline(list, dependency, ',');) {
    std::string package = words(dependency).at(0);  // without its version
    if (std::find(runtime.begin(), runtime.end(), package) == runtime.end()) {
      missing.push_back(package);
    }
  }
  EXPECT_EQ(missing, std::vector<std::string>{})
      << "linked, but not among the runtime packages of scripts/packages.sh";
}

TEST_F(PackagingTest, TheDebianPackageDependsOnTheRuntimePackagesAndHoldsTheTreeUnderUsr) {
  // Packs with the build's CPack config into the scratch folder. The timeout is raised to 300
  // seconds for packaging.
  Ran packed =
      run({MURMEL_CPACK_COMMAND, "-G", "DEB", "--config",
           std::string(MURMEL_BUILD_DIR) + "/CPackConfig.cmake", "-B", scratch.path().string()},
          {}, 300s);
  ASSERT_TRUE(packed.exit.exitedWith(0)) << joined(packed.out) << joined(packed.err);
  Ran architecture = run({"dpkg", "--print-architecture"});
  ASSERT_EQ(architecture.out.size(), 1u);
  const fs::path package =
      scratch.path() / ("murmel_" MURMEL_VERSION "_" + architecture.out[0] + ".deb");
  ASSERT_TRUE(fs::exists(package)) << joined(packed.out);

  Ran fields = run(
      {"dpkg-deb", "--field", package.string(), "Package", "Version", "Architecture", "Depends"});
  std::string depends;
  // Depends must list the runtime packages in the order of MURMEL_RUNTIME_PACKAGES, joined by ", "
  // and without version constraints: "a b" becomes "a, b".
  for (const std::string& name : words(MURMEL_RUNTIME_PACKAGES)) {
    depends += (depends.empty() ? "" : ", ") + name;
  }
  EXPECT_EQ(fields.out, (std::vector<std::string>{"Package: murmel", "Version: " MURMEL_VERSION,
                                                  "Architecture: " + architecture.out[0],
                                                  "Depends: " + depends}));

  Ran contents = run({"dpkg-deb", "--contents", package.string()});
  std::set<std::string> files;
  for (const std::string& line : contents.out) {
    // The listing is tar's long format. A leading 'd' marks a folder, and each path starts with
    // "./", which is cut off, so "./usr/bin/murmel" becomes "usr/bin/murmel".
    if (line.empty() || line[0] == 'd') continue;  // folders
    files.insert(line.substr(line.find("./") + 2));
  }
  std::set<std::string> expected;
  // The package must hold the same tree as the install, under usr/ instead of the test prefix.
  for (const std::string& file : expectedFiles()) expected.insert("usr/" + file);
  EXPECT_EQ(files, expected);
}

}  // namespace

// What the real program answers on its command line without a display, and how the command line
// is read.

#include "Sources/App/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Tests/Support/App/ChildProcess.h"

namespace {

using murmel::CommandLine;
using testsupport::ChildProcess;
using Action = CommandLine::Action;

// Runs murmel with the arguments and no display at all, and waits for its end.
testsupport::ProcessExit runWithoutDisplay(ChildProcess& program,
                                           const std::vector<std::string>& arguments) {
  std::vector<std::string> command = {MURMEL_APPLICATION_BINARY};
  command.insert(command.end(), arguments.begin(), arguments.end());
  // The three display variables are given no value, so murmel finds no display and must answer
  // these options before it needs one.
  EXPECT_TRUE(program.start({.command = command,
                             .environment = {{"DISPLAY", std::nullopt},
                                             {"WAYLAND_DISPLAY", std::nullopt},
                                             {"QT_QPA_PLATFORM", std::nullopt}}}))
      << program.failure();
  // Twenty seconds bound the wait, so a murmel that never ends fails the expectation below instead
  // of blocking the test run.
  auto exit = program.waitForExit(std::chrono::seconds(20));
  EXPECT_TRUE(exit.has_value()) << "murmel did not end";
  // When murmel did not end, a default ProcessExit is still returned, so the caller's checks on
  // status and output run and report alongside this failure.
  return exit.value_or(testsupport::ProcessExit{});
}

TEST(CommandLineTest, VersionIsPrintedWithoutADisplay) {
  ChildProcess program;
  const auto exit = runWithoutDisplay(program, {"--version"});
  EXPECT_TRUE(exit.exitedWith(0)) << exit.describe();
  // The expected line is "murmel " joined to MURMEL_VERSION by string-literal concatenation, and
  // it must be the only line on standard output.
  EXPECT_EQ(program.outputLines(), std::vector<std::string>{"murmel " MURMEL_VERSION});
  EXPECT_TRUE(program.errorLines().empty());
}

// The usage names every option and the environment variables murmel reads, and starts nothing.
TEST(CommandLineTest, HelpPrintsTheUsageWithoutADisplay) {
  // Both spellings must print the same usage with status 0, and each pass starts a fresh process.
  for (const char* option : {"--help", "-h"}) {
    SCOPED_TRACE(option);
    ChildProcess program;
    const auto exit = runWithoutDisplay(program, {option});
    EXPECT_TRUE(exit.exitedWith(0)) << exit.describe();
    std::string text;
    // Each line gets its newline back, so the comparison with usage() is exact and usage() must
    // end in a newline.
    for (const auto& line : program.outputLines()) text += line + "\n";
    EXPECT_EQ(text, CommandLine::usage());
    // Beyond the exact match, each name is searched for on its own, so a failure says which option
    // or variable the usage lacks.
    for (const char* named :
         {"--import-model FILE", "--version", "--help", "MURMEL_DICTATION_KEY",
          "MURMEL_INPUT_DEVICES", "REGISTRY_URL", "HF_TOKEN", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
      EXPECT_NE(text.find(named), std::string::npos) << named;
    }
    EXPECT_TRUE(program.errorLines().empty());
  }
}

// A usage error is one line and status 2, before anything else happens.
TEST(CommandLineTest, UnknownOptionIsOneLineAndStatusTwo) {
  ChildProcess program;
  const auto exit = runWithoutDisplay(program, {"--bogus"});
  // A usage error exits with 2 and writes only to standard error, never to standard output.
  EXPECT_TRUE(exit.exitedWith(2)) << exit.describe();
  EXPECT_TRUE(program.outputLines().empty());
  EXPECT_EQ(program.errorLines(),
            std::vector<std::string>{
                "murmel: unknown option \"--bogus\"; murmel --help lists the options"});
}

TEST(CommandLineTest, ArgumentsAreReadAsTheirOptions) {
  struct Case {
    std::vector<std::string> arguments;
    Action action;
    std::string file;
    std::string problem;
  };
  // Every usage problem ends with this pointer to the help.
  const std::string see = "; murmel --help lists the options";
  // The rows fix the parsing rules: --import-model takes the next argument as its FILE even when
  // it looks like an option, a lone -platform lacks its value, and after a Qt option murmel's own
  // options count as unknown.
  const std::vector<Case> cases = {
      {{}, Action::runProgram, "", ""},
      {{"--version"}, Action::printVersion, "", ""},
      {{"--help"}, Action::printHelp, "", ""},
      {{"-h"}, Action::printHelp, "", ""},
      {{"--import-model", "a b.nemo"}, Action::importModel, "a b.nemo", ""},
      {{"--import-model", "--help"}, Action::importModel, "--help", ""},
      // Qt's own options go to Qt, as a session manager or a user passes them.
      {{"-session", "1234abcd", "-style", "fusion"}, Action::runProgram, "", ""},
      {{"--platform", "offscreen", "-reverse"}, Action::runProgram, "", ""},
      {{"--bogus"}, Action::usageError, "", "murmel: unknown option \"--bogus\"" + see},
      {{"-x"}, Action::usageError, "", "murmel: unknown option \"-x\"" + see},
      {{"notes.nemo"}, Action::usageError, "", "murmel: unexpected argument \"notes.nemo\"" + see},
      {{"-platform"}, Action::usageError, "", "murmel: the option -platform needs a value" + see},
      {{"--import-model"},
       Action::usageError,
       "",
       "murmel: the option --import-model needs a FILE" + see},
      {{"--import-model", "a.nemo", "b.nemo"},
       Action::usageError,
       "",
       "murmel: unexpected argument \"b.nemo\" after --import-model" + see},
      {{"--version", "--help"},
       Action::usageError,
       "",
       "murmel: unexpected argument \"--help\" after --version" + see},
      {{"-style", "fusion", "--import-model", "a.nemo"},
       Action::usageError,
       "",
       "murmel: unknown option \"--import-model\"" + see},
  };
  for (const Case& c : cases) {
    std::string shown;
    // Joining the arguments with spaces labels each case in failure messages; the empty case gets
    // an empty label.
    for (const auto& argument : c.arguments) shown += argument + " ";
    SCOPED_TRACE(shown);
    // parse runs in this process, so these cases check the reading of the arguments without
    // starting murmel.
    const CommandLine read = CommandLine::parse(c.arguments);
    EXPECT_EQ(read.action, c.action);
    EXPECT_EQ(read.file, c.file);
    EXPECT_EQ(read.problem, c.problem);
  }
}

}  // namespace

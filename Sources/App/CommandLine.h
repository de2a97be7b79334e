#pragma once

#include <string>
#include <vector>

namespace murmel {

// What the command line asks for: the program itself (with Qt's own options, which Qt takes),
// the version, the usage, or the import of a model checkpoint. Anything else is a usage error,
// said in one line.
struct CommandLine {
  enum class Action { runProgram, printVersion, printHelp, importModel, usageError };

  Action action = Action::runProgram;
  std::string file;     // importModel: the checkpoint as given
  std::string problem;  // usageError: the line to print

  // The arguments after the program's name.
  static CommandLine parse(const std::vector<std::string>& arguments);
  static CommandLine parse(int argc, char* argv[]);

  // What --help prints: the options and the environment variables murmel reads.
  static std::string usage();

  // The exit status of a usage error.
  static constexpr int usageErrorStatus = 2;
};

}  // namespace murmel

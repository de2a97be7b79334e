/*
 * Turns the program's arguments into a single action. parse looks only at the first argument: a
 * murmel option must then stand alone with its exact number of values. Anything else is checked as
 * a run of Qt options, where each option that takes a value consumes the argument after it. A
 * rejected command line becomes a usageError whose message names the offending argument and points
 * to --help.
 */
#include "Sources/App/CommandLine.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace murmel {
namespace {

using Action = CommandLine::Action;

// Qt's own options, which QApplication takes from the command line (written with one dash or
// two): a session manager restarts programs with "-session <id>", and "-platform", "-display"
// or "-style" choose how the windows are shown.
constexpr std::array<std::string_view, 12> qtOptionsWithValue = {
    "platform",        "platformpluginpath", "platformtheme", "plugin",
    "qwindowgeometry", "qwindowicon",        "qwindowtitle",  "session",
    "display",         "geometry",           "style",         "stylesheet"};
// Flags take no value, and a name in neither list is refused.
constexpr std::array<std::string_view, 5> qtFlags = {"reverse", "widgetcount", "nograb", "dograb",
                                                     "sync"};

// The option's name without its dashes; empty for an argument that is no Qt option.
std::string_view qtOptionName(std::string_view argument) {
  // For example, "--style" and "-style" both give "style", while "style", "-" and "--" all give an
  // empty name, which matches no list and so is refused.
  if (argument.size() < 2 || argument[0] != '-') return {};
  argument.remove_prefix(argument[1] == '-' ? 2 : 1);
  return argument;
}

template <std::size_t N>
bool isOneOf(std::string_view name, const std::array<std::string_view, N>& names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Every refusal gets the same prefix and help hint, as in "murmel: the option -style needs a
// value; murmel --help lists the options".
CommandLine refuse(const std::string& problem) {
  return {.action = Action::usageError,
          .problem = "murmel: " + problem + "; murmel --help lists the options"};
}

// Only Qt's options may go with the program itself.
CommandLine programWithQtOptions(const std::vector<std::string>& arguments) {
  // For example, ["-platform", "xcb", "-reverse"] passes, because the extra increment skips the
  // value xcb. ["-style"] alone is refused, because that increment reaches the end. The form
  // "-name=value" is refused, since such a name matches no list.
  for (std::size_t index = 0; index < arguments.size(); ++index) {
    const std::string& argument = arguments[index];
    const std::string_view name = qtOptionName(argument);
    if (isOneOf(name, qtFlags)) continue;
    if (!isOneOf(name, qtOptionsWithValue)) {
      // A leading dash decides which message fits: an unknown option, or a stray word.
      return refuse((argument.starts_with("-") ? "unknown option \"" : "unexpected argument \"") +
                    argument + "\"");
    }
    if (++index == arguments.size()) return refuse("the option " + argument + " needs a value");
  }
  return {};
}

// An option of murmel's own must stand alone, with its value.
CommandLine ownOption(const std::vector<std::string>& arguments, Action action,
                      std::size_t values) {
  const std::string& option = arguments.front();
  // Only --import-model can reach this, since the list always holds at least the option itself.
  if (arguments.size() < 1 + values) return refuse("the option " + option + " needs a FILE");
  if (arguments.size() > 1 + values) {
    return refuse("unexpected argument \"" + arguments[1 + values] + "\" after " + option);
  }
  // values is 0 or 1 here, so arguments[1] is the file whenever one is expected.
  return {.action = action, .file = values > 0 ? arguments[1] : std::string()};
}

}  // namespace

CommandLine CommandLine::parse(const std::vector<std::string>& arguments) {
  // No arguments give a default CommandLine, the same result a run of accepted Qt options gives.
  if (arguments.empty()) return {};
  const std::string& first = arguments.front();
  // A murmel option counts only in first place; ["-style", "x", "--version"] goes to the Qt check
  // and is refused as an unknown option.
  if (first == "--version") return ownOption(arguments, Action::printVersion, 0);
  if (first == "--help" || first == "-h") return ownOption(arguments, Action::printHelp, 0);
  if (first == "--import-model") return ownOption(arguments, Action::importModel, 1);
  return programWithQtOptions(arguments);
}

CommandLine CommandLine::parse(int argc, char* argv[]) {
  std::vector<std::string> arguments;
  // argv[0] is the program's own path and is left out.
  for (int index = 1; index < argc; ++index) arguments.emplace_back(argv[index]);
  return parse(arguments);
}

std::string CommandLine::usage() {
  return "Usage: murmel [--import-model FILE | --version | --help]\n"
         "\n"
         "Offline dictation: press the dictation key, speak, press it again, and the text is\n"
         "pasted where you type. Without options murmel starts (or shows the window of the\n"
         "murmel already running); it needs a graphical session.\n"
         "\n"
         "Options:\n"
         "  --import-model FILE  import a Parakeet TDT v2 or v3 checkpoint (.nemo) into the\n"
         "                       model cache, for a machine without network, and end; needs no\n"
         "                       display\n"
         "  --version            print the version and end\n"
         "  -h, --help           print this help and end\n"
         "Qt's own options (-platform, -display, -style, ...) are handed to Qt.\n"
         "\n"
         "Environment:\n"
         "  MURMEL_DICTATION_KEY  the dictation key, a kernel key name such as KEY_F9\n"
         "                        (default KEY_DICTATE)\n"
         "  MURMEL_INPUT_DEVICES  the folder of input devices to read (default /dev/input)\n"
         "  REGISTRY_URL          the model hub to download from (default https://huggingface.co)\n"
         "  HF_TOKEN              a token sent to the model hub\n"
         "  XDG_DATA_HOME         where the model cache lies, in Velnor/Models\n"
         "                        (default ~/.local/share)\n"
         "  XDG_CONFIG_HOME       where the settings lie, in murmel/preferences.json\n"
         "                        (default ~/.config)\n";
}

}  // namespace murmel

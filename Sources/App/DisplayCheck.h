#pragma once

#include <optional>
#include <string>

namespace murmel {

// Whether the program can open windows, asked before Qt is started: without a display Qt aborts
// the process. Nothing when a display can be reached (or a Qt platform was chosen explicitly);
// otherwise the sentence that tells the user why not.
std::optional<std::string> displayProblem();

}  // namespace murmel

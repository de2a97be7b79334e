#pragma once

#include <exception>
#include <string>

namespace velnor {

// The texts of any error the engine meets or passes on, for messages and log lines; a null
// error or one that is no standard exception reads "Unknown error".
namespace ErrorDescription {

// The text a user sees: the localized description of the engine's and the platform's errors
// (a type without a user text of its own gives the platform's generic one), what() of any
// other standard exception.
std::string localized(const std::exception_ptr& error);

// The error's own text, what() of every standard exception.
std::string full(const std::exception_ptr& error);

}  // namespace ErrorDescription

}  // namespace velnor

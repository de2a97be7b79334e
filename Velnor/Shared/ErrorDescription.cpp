/*
 * Turns a stored exception into text by rethrowing it and reading the caught object. localized
 * prefers the user text of engine and platform errors, while full always takes what().
 */
#include "Velnor/Shared/ErrorDescription.h"

#include "Platform/Foundation/PlatformError.h"
#include "Velnor/Shared/CodedError.h"

namespace velnor::ErrorDescription {
namespace {

constexpr const char* unknownError = "Unknown error";

template <typename Describe>
std::string describe(const std::exception_ptr& error, Describe&& ofStandardException) {
  if (!error) return unknownError;
  try {
    // Rethrowing is how the object behind an exception_ptr is reached. Anything not derived from
    // std::exception falls to the catch-all and reads "Unknown error".
    std::rethrow_exception(error);
  } catch (const std::exception& failure) {
    return ofStandardException(failure);
  } catch (...) {
    return unknownError;
  }
}

}  // namespace

std::string localized(const std::exception_ptr& error) {
  return describe(error, [](const std::exception& failure) -> std::string {
    if (const auto* engine = dynamic_cast<const EngineError*>(&failure)) {
      return engine->localizedDescription();
    }
    if (const auto* platform = dynamic_cast<const platform::PlatformError*>(&failure)) {
      return platform->localizedDescription();
    }
    return failure.what();
  });
}

std::string full(const std::exception_ptr& error) {
  return describe(error,
                  [](const std::exception& failure) -> std::string { return failure.what(); });
}

}  // namespace velnor::ErrorDescription

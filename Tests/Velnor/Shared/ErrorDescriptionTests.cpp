/*
 * Checks that ErrorDescription derives a localized and a full text from a captured exception, for
 * engine errors with and without user text, a platform error, a plain standard exception, a thrown
 * int and a null pointer.
 */
#include "Velnor/Shared/ErrorDescription.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Foundation/PlatformError.h"
#include "Velnor/ASR/ASRError.h"
#include "Velnor/ModelStore/ModelRegistry.h"

namespace velnor {
namespace {

// Holding the error as an exception_ptr lets a thrown int and null be tested alongside real
// exceptions.
struct DescriptionCase {
  const char* name;
  std::exception_ptr error;
  std::string localized;
  std::string full;
};

// The two texts differ only for an error whose type has no user text of its own.
TEST(ErrorDescriptionTest, EachKindOfErrorHasItsTexts) {
  // Expected localized text for an engine error lacking user text: a generic sentence with the
  // error type and code 0, while its full text keeps the detail.
  const std::string generic =
      "The operation couldn\u2019t be completed. (Velnor.ModelRegistry.Error error 0.)";
  const std::vector<DescriptionCase> cases = {
      {.name = "engine error",
       .error = std::make_exception_ptr(ASRError::notInitialized()),
       .localized = "AsrManager not initialized. Call initialize() first.",
       .full = "AsrManager not initialized. Call initialize() first."},
      {.name = "engine error without a user text",
       .error = std::make_exception_ptr(ModelRegistry::Error::invalidURL("::")),
       .localized = generic,
       .full = "Invalid URL construction: ::"},
      {.name = "platform error",
       .error = std::make_exception_ptr(platform::PlatformError("HTTP", 404, "Not found")),
       .localized = "Not found",
       .full = "Not found"},
      {.name = "other standard exception",
       .error = std::make_exception_ptr(std::runtime_error("disk full")),
       .localized = "disk full",
       .full = "disk full"},
      {.name = "no standard exception",
       .error = std::make_exception_ptr(42),
       .localized = "Unknown error",
       .full = "Unknown error"},
      {.name = "no error", .error = nullptr, .localized = "Unknown error", .full = "Unknown error"},
  };
  for (const auto& c : cases) {
    // The row name tags each failure, since all rows run in one test.
    EXPECT_EQ(ErrorDescription::localized(c.error), c.localized) << c.name;
    EXPECT_EQ(ErrorDescription::full(c.error), c.full) << c.name;
  }
}

}  // namespace
}  // namespace velnor

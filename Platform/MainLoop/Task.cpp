/*
 * Prints the error of a task that nobody awaited to standard error, including its message when it
 * derives from std::exception.
 */
#include "Platform/MainLoop/Task.h"

#include <cstdio>
#include <stdexcept>

namespace platform::detail {

void reportUnobservedTaskError(std::exception_ptr error) noexcept {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    std::fprintf(stderr, "Unhandled error in a background task: %s\n", caught.what());
  } catch (...) {
    std::fprintf(stderr, "Unhandled error in a background task\n");
  }
}

}  // namespace platform::detail

#pragma once

#include <exception>
#include <stop_token>

namespace velnor {

// Raised when a caller's stop request ends an engine operation early.
class CancellationError : public std::exception {
 public:
  const char* what() const noexcept override { return "The operation was cancelled."; }
  const char* localizedDescription() const noexcept { return what(); }
};

// Throws CancellationError once a stop has been requested on the token.
inline void checkCancellation(const std::stop_token& token) {
  if (token.stop_requested()) throw CancellationError();
}

}  // namespace velnor

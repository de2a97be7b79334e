#pragma once

#include <exception>
#include <string>

namespace platform {

// An error of the platform layer identified by a domain and a code (file, HTTP, allocation
// failures), standing in for the system's generic error objects. The engine passes such errors up
// unchanged.
class PlatformError : public std::exception {
 public:
  PlatformError(std::string domain, long code, std::string localizedDescription)
      : domain_(std::move(domain)),
        code_(code),
        localizedDescription_(std::move(localizedDescription)) {}

  const std::string& domain() const { return domain_; }
  long code() const { return code_; }
  const std::string& localizedDescription() const { return localizedDescription_; }
  const char* what() const noexcept override { return localizedDescription_.c_str(); }

 private:
  std::string domain_;
  long code_;
  std::string localizedDescription_;
};

}  // namespace platform

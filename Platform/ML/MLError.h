#pragma once

#include <exception>
#include <string>

namespace mlrt {

// Errors of the model runtime. The engine passes them on unchanged.
class MLError : public std::exception {
 public:
  enum class Code {
    invalidArgument,
    modelLoadFailed,
    unsupportedFormat,
    predictionFailed,
    featureMissing,
    featureType,
    shapeMismatch
  };

  MLError(Code code, std::string message) : code_(code), message_(std::move(message)) {}

  Code code() const { return code_; }
  const std::string& localizedDescription() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  Code code_;
  std::string message_;
};

}  // namespace mlrt

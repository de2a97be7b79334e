#pragma once

#include <exception>
#include <string>
#include <utility>

namespace velnor {

// The frame of the engine's own error types: each error is one case of its type's code with the
// text a user sees, which what() returns as well. A type without a user text of its own gives a
// separate localized description (the platform's generic one).
class EngineError : public std::exception {
 public:
  // The error's own text.
  const std::string& description() const { return description_; }
  // The text a user sees; the description unless the type says otherwise.
  const std::string& localizedDescription() const { return localizedDescription_; }
  const char* what() const noexcept override { return description_.c_str(); }

 protected:
  explicit EngineError(std::string description)
      : description_(std::move(description)), localizedDescription_(description_) {}
  EngineError(std::string description, std::string localizedDescription)
      : description_(std::move(description)),
        localizedDescription_(std::move(localizedDescription)) {}

 private:
  std::string description_;
  std::string localizedDescription_;
};

// An engine error whose case is a value of CodeType; the type names it Code.
template <typename CodeType>
class CodedError : public EngineError {
 public:
  using Code = CodeType;

  Code code() const { return code_; }

 protected:
  CodedError(Code code, std::string description)
      : EngineError(std::move(description)), code_(code) {}
  CodedError(Code code, std::string description, std::string localizedDescription)
      : EngineError(std::move(description), std::move(localizedDescription)), code_(code) {}

 private:
  Code code_;
};

}  // namespace velnor

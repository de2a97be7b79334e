#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace murmel {

// An engine failure as the application sees it: what kind of failure, the sentence the user is
// shown ("Failed to load model: " + description(), or for modelUnusable and diskFull the
// description alone, "The downloaded model cannot be used: <why>", "Not enough disk space for the
// model: …") and the fuller text the log lines print (the
// case with its details, e.g. modelNotFound("Encoder.mlmodelc", "/path")). Every call of
// the engine boundary throws only this (and std::bad_alloc).
class EngineError : public std::runtime_error {
 public:
  enum class Code {
    modelNotFound,      // a file of the model is missing, in the cache or on the hub
    downloadFailed,     // the hub refused or the transfer failed
    loadFailed,         // a network or the vocabulary could not be loaded
    modelUnusable,      // the downloaded checkpoint cannot be imported
    diskFull,           // the downloaded checkpoint does not fit on the disk once imported
    notInitialized,     // the recogniser has no models
    invalidAudio,       // too little audio to recognise
    recognitionFailed,  // a network run or the live recognition failed
    cancelled,
    unknown,
  };

  EngineError(Code code, std::string description, std::string fullDescription);
  // For doubles: a failure of no particular kind.
  EngineError(std::string description, std::string fullDescription);

  // Turns whatever the engine threw into an EngineError: the engine's error types by their
  // cases; anything else (a failed file or network run) with the given code and its what().
  static EngineError from(const std::exception_ptr& error, Code otherwise = Code::unknown);

  Code code() const { return code_; }
  std::string localizedDescription() const { return what(); }
  const std::string& fullDescription() const { return fullDescription_; }

 private:
  Code code_;
  std::string fullDescription_;
};

// Runs an engine call and hands any failure on as an EngineError; failures of no engine type
// get the given code.
template <typename Call>
auto callEngine(EngineError::Code otherwise, Call&& call) -> decltype(call()) {
  try {
    return call();
  } catch (const EngineError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    throw EngineError::from(std::current_exception(), otherwise);
  }
}

}  // namespace murmel

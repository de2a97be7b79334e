/*
 * Tests StreamingAsrError. Each factory function sets the error's code, a user-facing description
 * that what() also returns, and a debug description. The cases that wrap another error keep that
 * error as an exception_ptr and build their descriptions from its description.
 * ErrorDescription::full returns the message of a std::exception and falls back to "Unknown error"
 * for anything else or for null.
 */
#include "Velnor/ASR/Streaming/StreamingAsrError.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "Velnor/ASR/ASRError.h"
#include "Velnor/Shared/ErrorDescription.h"

namespace velnor {
namespace {

using Code = StreamingAsrError::Code;

// An ASRError whose description, as the table shows, is "ASR processing failed: Invalid decoder
// output".
std::exception_ptr asrFailure() {
  return std::make_exception_ptr(ASRError::processingFailed("Invalid decoder output"));
}

TEST(StreamingAsrErrorTest, DescriptionsAndDebugDescriptionsTable) {
  struct Case {
    StreamingAsrError error;
    Code code;
    std::string description;
    std::string debugDescription;
  };
  const std::vector<Case> cases = {
      {StreamingAsrError::streamAlreadyExists(AudioSource::microphone), Code::streamAlreadyExists,
       "A stream already exists for source: microphone", "streamAlreadyExists(microphone)"},
      {StreamingAsrError::streamAlreadyExists(AudioSource::system), Code::streamAlreadyExists,
       "A stream already exists for source: system", "streamAlreadyExists(system)"},
      {StreamingAsrError::audioBufferProcessingFailed(asrFailure()),
       Code::audioBufferProcessingFailed,
       "Audio buffer processing failed: ASR processing failed: Invalid decoder output",
       "audioBufferProcessingFailed(ASR processing failed: Invalid decoder output)"},
      {StreamingAsrError::audioConversionFailed(asrFailure()), Code::audioConversionFailed,
       "Audio conversion failed: ASR processing failed: Invalid decoder output",
       "audioConversionFailed(ASR processing failed: Invalid decoder output)"},
      {StreamingAsrError::modelProcessingFailed(asrFailure()), Code::modelProcessingFailed,
       "Model processing failed: ASR processing failed: Invalid decoder output",
       "modelProcessingFailed(ASR processing failed: Invalid decoder output)"},
      {StreamingAsrError::invalidConfiguration("chunk"), Code::invalidConfiguration,
       "Invalid configuration: chunk", "invalidConfiguration(\"chunk\")"},
      {StreamingAsrError::modelsNotLoaded(), Code::modelsNotLoaded,
       "ASR models have not been loaded", "modelsNotLoaded"},
      {StreamingAsrError::bufferOverflow(), Code::bufferOverflow, "Audio buffer overflow occurred",
       "bufferOverflow"},
  };
  // what() must give the same text as localizedDescription for every case.
  for (const auto& [error, code, description, debugDescription] : cases) {
    EXPECT_EQ(error.code(), code);
    EXPECT_EQ(error.localizedDescription(), description);
    // EXPECT_STREQ compares the characters of the two strings, not their pointers.
    EXPECT_STREQ(error.what(), description.c_str());
    EXPECT_EQ(error.debugDescription(), debugDescription);
  }
}

TEST(StreamingAsrErrorTest, WrappingCasesKeepTheOriginalError) {
  const auto error = StreamingAsrError::modelProcessingFailed(asrFailure());
  // The wrapped error is kept and can be rethrown with its own type and code.
  ASSERT_TRUE(error.underlyingError());
  try {
    std::rethrow_exception(error.underlyingError());
  } catch (const ASRError& original) {
    EXPECT_EQ(original.code(), ASRError::Code::processingFailed);
  }
  // Wrapping cases carry no message of their own; invalidConfiguration keeps the text it was
  // given.
  EXPECT_EQ(error.message(), "");
  EXPECT_EQ(StreamingAsrError::invalidConfiguration("x").message(), "x");
  EXPECT_FALSE(StreamingAsrError::bufferOverflow().underlyingError());
  EXPECT_EQ(StreamingAsrError::streamAlreadyExists(AudioSource::system).source(),
            AudioSource::system);
}

TEST(StreamingAsrErrorTest, DescribeErrorFallsBackForUnknownErrors) {
  EXPECT_EQ(ErrorDescription::full(std::make_exception_ptr(std::runtime_error("disk full"))),
            "disk full");
  // An exception that is not a std::exception, such as an int, and a null pointer both fall back
  // to "Unknown error".
  EXPECT_EQ(ErrorDescription::full(std::make_exception_ptr(42)), "Unknown error");
  EXPECT_EQ(ErrorDescription::full(nullptr), "Unknown error");
  // A wrapping error with nothing wrapped still builds its description, using the fallback text.
  EXPECT_EQ(StreamingAsrError::audioBufferProcessingFailed(nullptr).localizedDescription(),
            "Audio buffer processing failed: Unknown error");
}

}  // namespace
}  // namespace velnor

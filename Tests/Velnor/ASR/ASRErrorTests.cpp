/*
 * Checks that each ASRError factory sets its code and builds its description, which what() also
 * returns. It also checks that a thrown error caught as std::exception keeps its code and detail.
 */
#include "Velnor/ASR/ASRError.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velnor {
namespace {

// An empty detail still keeps the prefix and colon, leaving a trailing space.
TEST(ASRErrorTest, DescriptionsTable) {
  struct Case {
    ASRError error;
    ASRError::Code code;
    std::string description;
  };
  const std::vector<Case> cases = {
      {ASRError::processingFailed("Encoder output missing"), ASRError::Code::processingFailed,
       "ASR processing failed: Encoder output missing"},
      {ASRError::processingFailed(""), ASRError::Code::processingFailed, "ASR processing failed: "},
      {ASRError::notInitialized(), ASRError::Code::notInitialized,
       "AsrManager not initialized. Call initialize() first."},
      {ASRError::invalidAudioData(), ASRError::Code::invalidAudioData,
       "Invalid audio data provided. Must be at least 1 second of 16kHz audio."},
  };
  for (const auto& [error, code, description] : cases) {
    EXPECT_EQ(error.code(), code);
    EXPECT_EQ(error.localizedDescription(), description);
    EXPECT_STREQ(error.what(), description.c_str());
  }
}

// message() holds only the detail passed to the factory, without the description's prefix.
TEST(ASRErrorTest, ThrownErrorKeepsCodeAndMessage) {
  try {
    throw ASRError::processingFailed("Joint output has no token_id");
  } catch (const std::exception& caught) {
    // The cast succeeding shows the thrown object kept its ASRError type when caught through the
    // std::exception base.
    const auto* error = dynamic_cast<const ASRError*>(&caught);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), ASRError::Code::processingFailed);
    EXPECT_EQ(error->message(), "Joint output has no token_id");
  }
}

}  // namespace
}  // namespace velnor

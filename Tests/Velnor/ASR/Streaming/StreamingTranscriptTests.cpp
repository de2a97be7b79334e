/*
 * Checks the text kept from a run of recognised windows: when a window counts as confirmed, how
 * each window's text moves between the volatile tail and the confirmed part, how parts are joined,
 * and what is logged. After each update, the volatile text is that window's text. A confirmed
 * window first promotes the previous volatile text into the confirmed text.
 */
#include "Velnor/ASR/Streaming/StreamingTranscript.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Tests/Support/LogCapture.h"

namespace velnor {
namespace {

// Both limits are inclusive. A window is confirmed only with at least 0.5 s received and a
// confidence of at least 0.6, and either one below its limit refuses it.
TEST(StreamingTranscriptTest, ConfirmationNeedsContextAndConfidenceBothInclusive) {
  struct Case {
    double receivedSeconds;
    float confidence;
    bool confirmed;
  };
  const std::vector<Case> cases = {
      {1.0, 0.9f, true},   {1.0, 0.6f, true},  // the float nearest 0.6 lies above 0.6
      {1.0, 0.59f, false}, {0.5, 0.9f, true},  // exactly the least context
      {0.49, 0.9f, false}, {0.25, 0.1f, false},
  };
  for (const auto& [received, confidence, confirmed] : cases) {
    EXPECT_EQ(StreamingTranscript::shouldConfirm(received, confidence, 0.5, 0.6), confirmed)
        << received << " s, " << confidence;
  }
}

TEST(StreamingTranscriptTest, UnconfirmedWindowsReplaceTheVolatileText) {
  AppLogger logger("StreamingASR");
  StreamingTranscript transcript;
  struct Window {
    std::string text;
    bool confirmed;
    std::string confirmedAfter;
    std::string volatileAfter;
  };
  // Confidences 0.9, 0.4, 0.9: "b" replaces "a", which is gone from the live texts; confirming
  // "c" promotes "b".
  const std::vector<Window> windows = {
      {"a", true, "", "a"}, {"b", false, "", "b"}, {"c", true, "b", "c"},
      {"", false, "b", ""}, {"d", true, "b", "d"}, {"e", true, "b d", "e"},
  };
  for (const auto& [text, confirmed, confirmedAfter, volatileAfter] : windows) {
    transcript.update({.text = text,
                       .confidence = confirmed ? 0.9f : 0.4f,
                       .confirmed = confirmed,
                       .receivedSeconds = 2.0},
                      0.5, logger);
    // When "d" is confirmed it promotes the empty volatile text left by the previous window, so
    // the confirmed text stays "b" with no empty part or extra space.
    EXPECT_EQ(transcript.confirmedText(), confirmedAfter) << text;
    EXPECT_EQ(transcript.volatileText(), volatileAfter) << text;
  }
  // "a" and "c" were each replaced by an unconfirmed window before a confirmed one could promote
  // them, so neither appears.
  EXPECT_EQ(transcript.joined(), "b d e");
}

TEST(StreamingTranscriptTest, JoinedSkipsEmptyParts) {
  AppLogger logger("StreamingASR");
  StreamingTranscript transcript;
  EXPECT_EQ(transcript.joined(), "");
  transcript.update({.text = "one", .confidence = 1.0f, .confirmed = true, .receivedSeconds = 1.0},
                    0.5, logger);
  EXPECT_EQ(transcript.joined(), "one");
  // The confirmed flag decides, not the confidence: this window has confidence 0.1 and still
  // promotes "one".
  transcript.update({.text = "", .confidence = 0.1f, .confirmed = true, .receivedSeconds = 2.0},
                    0.5, logger);  // promotes "one", volatile now empty
  EXPECT_EQ(transcript.confirmedText(), "one");
  EXPECT_EQ(transcript.joined(), "one");
}

// A word split across two windows, or a full stop in a window of its own, goes on from the text
// before it: no space between them, in the confirmed text as in the joined one.
TEST(StreamingTranscriptTest, WindowThatGoesOnFromTheTextBeforeIsJoinedWithoutASpace) {
  AppLogger logger("StreamingASR");
  StreamingTranscript transcript;
  struct Window {
    std::string text;
    bool startsWord;
    std::string joinedAfter;
  };
  const std::vector<Window> windows = {
      {"one eigh", true, "one eigh"},   {"t", false, "one eight"},
      {"nine", true, "one eight nine"}, {".", false, "one eight nine."},
      {"", true, "one eight nine."},
  };
  for (const auto& [text, startsWord, joinedAfter] : windows) {
    // A window whose startsWord is false is joined straight onto the text before it. The flag
    // stays with the text when it is promoted, so the confirmed text also reads "one eight".
    transcript.update({.text = text,
                       .confidence = 0.9f,
                       .confirmed = true,
                       .receivedSeconds = 2.0,
                       .startsWord = startsWord},
                      0.5, logger);
    EXPECT_EQ(transcript.joined(), joinedAfter) << text;
  }
  EXPECT_EQ(transcript.confirmedText(), "one eight nine.");

  EXPECT_EQ(StreamingTranscript::join("", ".", false), ".");
  EXPECT_EQ(StreamingTranscript::join("nine", "", false), "nine");
  EXPECT_EQ(StreamingTranscript::join("nine", "ten", true), "nine ten");
}

TEST(StreamingTranscriptTest, DecisionsAreLoggedWithTheirReason) {
  testsupport::LogCapture log;
  AppLogger logger("StreamingASR");
  StreamingTranscript transcript;
  transcript.update({.text = "one", .confidence = 0.9f, .confirmed = true, .receivedSeconds = 1.25},
                    0.5, logger);
  transcript.update({.text = "two", .confidence = 0.4f, .confirmed = false, .receivedSeconds = 2.0},
                    0.5, logger);
  transcript.update(
      {.text = "three", .confidence = 1.0f, .confirmed = false, .receivedSeconds = 0.25}, 0.5,
      logger);
  // Context is printed to one decimal, so 1.25 s shows as 1.2s and 0.25 s as 0.2s. "three" has
  // confidence 1.0 but only 0.25 s against the 0.5 passed to update, while "two" has 2.0 s and is
  // refused for low confidence.
  EXPECT_EQ(log.entries("StreamingASR"),
            (std::vector<std::string>{
                "DEBUG CONFIRMED (0.9, 1.2s context): promoted to confirmed; new volatile 'one'",
                "DEBUG VOLATILE (0.4): low confidence - updated volatile 'two'",
                "DEBUG VOLATILE (1.0): insufficient context (0.2s) - updated volatile 'three'",
            }));
}

}  // namespace
}  // namespace velnor

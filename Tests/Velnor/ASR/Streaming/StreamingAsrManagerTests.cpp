/*
 * End-to-end tests of StreamingAsrManager with synthesized tone utterances and tone ASR models.
 * The constructor validates the settings and logs them. Buffers handed to streamAudio are kept
 * even before start, which takes models and an audio source. finish returns the final text, and
 * after cancel it throws a CancellationError. Listener or transcriptionUpdates receives one update
 * for each window, the flushed tail included. The tests check the order of updates, which ones are
 * confirmed, how live text is joined, how a new subscriber replaces the old one, how the stream
 * ends on cancel or destruction, and how unconvertible buffers are recovered from or refused.
 * LogCapture checks the log lines by category.
 */
#include "Velnor/ASR/Streaming/StreamingAsrManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Tests/Support/LogCapture.h"
#include "Tests/Support/StreamingFixtures.h"
#include "Tests/Support/ToneAsrModels.h"
#include "Velnor/ASR/ASRError.h"
#include "Velnor/ASR/Streaming/StreamingTranscript.h"
#include "Velnor/Shared/CancellationError.h"

namespace velnor {
namespace {

using testsupport::AudioBuffers;
using testsupport::dictationSettings;
using testsupport::Listener;
using testsupport::LogCapture;
using testsupport::monoBuffers;
using testsupport::ToneLayout;
using testsupport::ToneModelVersion;
using testsupport::toneSettings;
using testsupport::ToneUtterance;

const std::vector<testsupport::ToneWord>& table() {
  // The one word table used both to synthesize audio and to build the expected text.
  static const auto words = testsupport::defaultToneWords(ToneModelVersion::v2);
  return words;
}

AsrModels toneModels() {
  return testsupport::toneAsrModels(ToneModelVersion::v2, ToneLayout::BDT, ToneLayout::BDT);
}

// "one eleven five seven" in 2.64 s (42240 samples): two windows during the input of either
// settings above, and a tail.
ToneUtterance shortUtterance() {
  // Word ids 1, 11, 5 and 7, with gaps of 4, 6 and 4 between them.
  return testsupport::synthesize(table(), {1, 11, 5, 7}, {4, 6, 4});
}

// Windows of the settings for the whole input, the flushed tail included.
size_t windowCount(const StreamingAsrConfig& config, size_t samples) {
  // Ceiling division: for the 42240-sample utterance with 16000-sample chunks, (42240 + 15999) /
  // 16000 gives 3 windows.
  const auto chunk = static_cast<size_t>(config.chunkSamples());
  return (samples + chunk - 1) / chunk;
}

std::string expectedText(const ToneUtterance& utterance) {
  return testsupport::toneText(table(), utterance.tokens);
}

void streamAll(StreamingAsrManager& manager, const AudioBuffers& buffers) {
  for (const auto& buffer : buffers) manager.streamAudio(buffer);
}

TEST(StreamingAsrManagerTest, CreationLogsTheSettings) {
  LogCapture log;
  StreamingAsrManager manager(dictationSettings());
  // The constructor alone writes exactly this one line.
  EXPECT_EQ(log.entries("StreamingASR"),
            std::vector<std::string>{"INFO Initialized StreamingAsrManager with config: chunk=1.0s "
                                     "left=2.0s right=0.0s"});
}

TEST(StreamingAsrManagerTest, RefusesSettingsThatWouldNeverAdvance) {
  try {
    // The chunk of 0 s fails validation inside the constructor, before any start.
    StreamingAsrManager manager({.chunkSeconds = 0.0,
                                 .hypothesisChunkSeconds = 0.5,
                                 .leftContextSeconds = 2.0,
                                 .rightContextSeconds = 1.0,
                                 .minContextForConfirmation = 0.5,
                                 .confirmationThreshold = 0.6});
    ADD_FAILURE() << "a chunk of 0 s was accepted";
  } catch (const StreamingAsrError& error) {
    EXPECT_EQ(error.code(), StreamingAsrError::Code::invalidConfiguration);
  }
}

TEST(StreamingAsrManagerTest, FinishRightAfterStartGivesTheEmptyText) {
  LogCapture log;
  StreamingAsrManager manager(dictationSettings());
  manager.start(toneModels(), AudioSource::microphone);
  // The log lines show that finish waits for the worker to complete ("Recognition task completed")
  // before it reports the final text.
  EXPECT_EQ(manager.finish(), "");
  const auto lines = log.entries("StreamingASR");
  const std::vector<std::string> expected = {
      "INFO Initialized StreamingAsrManager with config: chunk=1.0s left=2.0s right=0.0s",
      "INFO Starting streaming ASR engine with pre-loaded models for source: microphone...",
      "INFO Streaming ASR engine started successfully",
      "INFO Recognition task started, waiting for audio...",
      "INFO Finishing streaming ASR...",
      "INFO Recognition task completed",
      "INFO Final transcription: 0 characters",
  };
  // The worker's lines interleave with the caller's; each must be there once.
  for (const auto& line : expected)
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line;
  // Together with the per-line counts, this checks that no other line was logged.
  EXPECT_EQ(lines.size(), expected.size());
}

TEST(StreamingAsrManagerTest, FinishWithoutStartGivesTheEmptyText) {
  StreamingAsrManager manager(dictationSettings());
  manager.streamAudio(monoBuffers(shortUtterance().samples, 16000).front());
  // Without start, the buffer is never recognised and finish returns empty text.
  EXPECT_EQ(manager.finish(), "");
}

TEST(StreamingAsrManagerTest, BuffersHandedBeforeStartAreRecognised) {
  const auto utterance = shortUtterance();
  StreamingAsrManager manager(dictationSettings());
  // Buffers handed in before start are kept and recognised once start runs.
  streamAll(manager, monoBuffers(utterance.samples, 16000));
  manager.start(toneModels(), AudioSource::microphone);
  EXPECT_EQ(manager.finish(), expectedText(utterance));
}

TEST(StreamingAsrManagerTest, BufferHandedAfterFinishIsDropped) {
  const auto utterance = shortUtterance();
  StreamingAsrManager manager(dictationSettings());
  manager.start(toneModels(), AudioSource::microphone);
  streamAll(manager, monoBuffers(utterance.samples, 16000));
  const std::string text = manager.finish();
  EXPECT_EQ(text, expectedText(utterance));
  streamAll(manager, monoBuffers(utterance.samples, 16000));
  // Buffers streamed after finish change nothing: a second finish returns the same text.
  EXPECT_EQ(manager.finish(), text);
  // The update stream has ended with the dictation.
  EXPECT_EQ(manager.transcriptionUpdates().next(), std::nullopt);
}

TEST(StreamingAsrManagerTest, StartingTwiceIsRefused) {
  StreamingAsrManager manager(dictationSettings());
  manager.start(toneModels(), AudioSource::system);
  try {
    // A second start while the first is running is refused with streamAlreadyExists.
    manager.start(toneModels(), AudioSource::system);
    ADD_FAILURE() << "started twice";
  } catch (const StreamingAsrError& error) {
    EXPECT_EQ(error.localizedDescription(), "A stream already exists for source: system");
  }
  manager.finish();
  // Even after finish, the manager cannot be started again.
  EXPECT_THROW(manager.start(toneModels(), AudioSource::microphone), StreamingAsrError);
}

TEST(StreamingAsrManagerTest, FailedStartGoesToTheCallerAndStartsNoWorker) {
  AsrModels incomplete = toneModels();
  // Without a decoder, start throws ASRError notInitialized to its caller and starts no worker. No
  // "Recognition task" line is logged, and finish returns empty text.
  incomplete.decoder = nullptr;
  LogCapture log;
  StreamingAsrManager manager(dictationSettings());
  try {
    manager.start(incomplete, AudioSource::microphone);
    ADD_FAILURE() << "started without a decoder";
  } catch (const ASRError& error) {
    EXPECT_EQ(error.code(), ASRError::Code::notInitialized);
  }
  manager.streamAudio(monoBuffers(shortUtterance().samples, 16000).front());
  EXPECT_EQ(manager.finish(), "");
  EXPECT_TRUE(log.matching("StreamingASR", "Recognition task").empty());
}

TEST(StreamingAsrManagerTest, SilenceGivesEmptyUnconfirmedUpdates) {
  StreamingAsrManager manager(dictationSettings());
  manager.start(toneModels(), AudioSource::microphone);
  Listener listener(manager);
  // 40000 silent samples are 2.5 s, so three windows. Each window yields an empty update at the
  // 0.1 confidence floor.
  streamAll(manager, monoBuffers(std::vector<float>(40000, 0.0f), 16000));
  EXPECT_EQ(manager.finish(), "");
  const auto& updates = listener.result().updates;
  ASSERT_EQ(updates.size(), 3u);  // two windows during the input, one flushed
  for (const auto& update : updates) {
    EXPECT_EQ(update.text, "");
    EXPECT_FALSE(update.isConfirmed);
    EXPECT_EQ(update.confidence, 0.1f);
    EXPECT_TRUE(update.tokenIds.empty());
    EXPECT_TRUE(update.tokenTimings.empty());
  }
}

TEST(StreamingAsrManagerTest, UpdatesFollowTheWindowsInOrder) {
  const auto sequence = testsupport::seededPermutation(1, table(), 12);
  const auto utterance = testsupport::synthesize(table(), sequence.words, sequence.gaps);
  StreamingAsrManager manager(toneSettings());
  manager.start(toneModels(), AudioSource::microphone);
  Listener listener(manager);
  streamAll(manager, monoBuffers(utterance.samples, 16000));
  const std::string text = manager.finish();
  const auto& listened = listener.result();

  // One update for each window of the tone settings, the flushed tail included.
  ASSERT_EQ(listened.updates.size(), windowCount(toneSettings(), utterance.samples.size()));
  std::vector<testsupport::ExpectedToken> received;
  std::string words;
  for (size_t i = 0; i < listened.updates.size(); ++i) {
    const auto& update = listened.updates[i];
    if (i > 0) {
      // Update timestamps never decrease from one window to the next.
      EXPECT_GE(update.timestamp, listened.updates[i - 1].timestamp);
    }
    ASSERT_EQ(update.tokenTimings.size(), update.tokenIds.size());
    for (size_t t = 0; t < update.tokenIds.size(); ++t) {
      EXPECT_EQ(update.tokenTimings[t].tokenId, update.tokenIds[t]);
      // Dividing the start time by the 0.08 s frame and rounding gives back the token's frame, to
      // compare with the synthesized tokens.
      received.push_back({update.tokenIds[t],
                          static_cast<int>(std::lround(update.tokenTimings[t].startTime / 0.08))});
    }
    // Every token is sure (probability 1), so every window with text is confirmed.
    EXPECT_EQ(update.isConfirmed, !update.text.empty()) << i;
    EXPECT_EQ(update.confidence, update.text.empty() ? 0.1f : 1.0f) << i;
    // Joining the texts of the windows that have text, with single spaces, must give the expected
    // text.
    if (!update.text.empty()) words += (words.empty() ? "" : " ") + update.text;
  }
  // Tokens arrive once each, in order, stamped in frames from the first sample.
  EXPECT_EQ(received, utterance.tokens);
  EXPECT_EQ(words, expectedText(utterance));
  EXPECT_EQ(text, expectedText(utterance));
}

// Every token's confidence travels from the decoder into the window's timings and into the
// final text's assembly, so a live dictation logs no warning about missing confidences.
TEST(StreamingAsrManagerTest, DictationCarriesTheTokenConfidencesToTheEnd) {
  LogCapture log;
  const auto utterance = shortUtterance();
  StreamingAsrManager manager(dictationSettings());
  manager.start(toneModels(), AudioSource::microphone);
  Listener listener(manager);
  streamAll(manager, monoBuffers(utterance.samples, 16000));
  EXPECT_EQ(manager.finish(), expectedText(utterance));

  size_t tokens = 0;
  for (const auto& update : listener.result().updates) {
    for (const auto& timing : update.tokenTimings) {
      EXPECT_EQ(timing.confidence, 1.0f) << timing.token;  // the tone model is always sure
      ++tokens;
    }
  }
  EXPECT_EQ(tokens, utterance.tokens.size());
  // Counts the ASR lines that contain the confidence warning; the whole log is printed on failure.
  EXPECT_EQ(log.count("ASR", "Expected token confidences"), 0) << log.text();
}

TEST(StreamingAsrManagerTest, ConfirmedTextNeverChangesOnceConfirmed) {
  const auto sequence = testsupport::seededPermutation(2, table(), 12);
  const auto utterance = testsupport::synthesize(table(), sequence.words, sequence.gaps);
  StreamingAsrManager manager(toneSettings());
  manager.start(toneModels(), AudioSource::microphone);
  Listener listener(manager);
  streamAll(manager, monoBuffers(utterance.samples, 16000));
  manager.finish();
  // confirmedAfter[i] is the confirmed transcript read after update i. Each read must extend the
  // one before it.
  const auto& confirmed = listener.result().confirmedAfter;
  ASSERT_FALSE(confirmed.empty());
  for (size_t i = 1; i < confirmed.size(); ++i) {
    EXPECT_TRUE(confirmed[i].starts_with(confirmed[i - 1]))
        << confirmed[i - 1] << " | " << confirmed[i];
  }
  EXPECT_FALSE(confirmed.back().empty());
  // The manager's confirmed transcript matches the last one the listener read.
  EXPECT_EQ(manager.confirmedTranscript(), confirmed.back());
}

// What a listener shows after each update (the confirmed text read after it and the update's
// text, joined) never holds a space that the final text lacks: a window that goes on from the
// text before it (the rest of a word, a full stop of its own) is joined without one.
TEST(StreamingAsrManagerTest, LiveTextIsJoinedAsTheFinalText) {
  struct Case {
    const char* name;
    std::vector<int> words;
    std::vector<int> gaps;
  };
  const Case cases[] = {
      // "nine" in the first 12-frame window, the full stop at frame 14, in the second.
      {"full stop in a window of its own", {9, 15}, {10}},
      // "eleven" starts on frame 23, the last of the second window; its rest is in the third.
      {"word split across two windows", {1, 11}, {19}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto utterance = testsupport::synthesize(table(), c.words, c.gaps);
    StreamingAsrManager manager(toneSettings());
    manager.start(toneModels(), AudioSource::microphone);
    Listener listener(manager);
    streamAll(manager, monoBuffers(utterance.samples, 16000));
    const std::string text = manager.finish();
    EXPECT_EQ(text, expectedText(utterance));
    const auto& listened = listener.result();
    bool wentOn = false;
    std::string shown;
    for (size_t i = 0; i < listened.updates.size(); ++i) {
      const auto& update = listened.updates[i];
      // wentOn records whether any window with text continued the text before it (startsWord
      // false), since both cases must exercise that path.
      wentOn = wentOn || (!update.text.empty() && !update.startsWord);
      // Joins the confirmed text and the window's text the way a listener would, with a space only
      // when the window starts a word.
      shown = StreamingTranscript::join(listened.confirmedAfter[i], update.text, update.startsWord);
      EXPECT_TRUE(text.starts_with(shown)) << "shown \"" << shown << "\", final \"" << text << "\"";
    }
    EXPECT_TRUE(wentOn) << "no window went on from the text before it";
    // After the last update, the shown text is exactly the final text.
    EXPECT_EQ(shown, text);
  }
}

TEST(StreamingAsrManagerTest, NewSubscriberTakesOverAndTheOldStreamEnds) {
  const auto utterance = shortUtterance();
  const auto buffers = monoBuffers(utterance.samples, 16000);
  StreamingAsrManager manager(dictationSettings());
  manager.start(toneModels(), AudioSource::microphone);
  auto first = manager.transcriptionUpdates();
  streamAll(manager, {buffers.begin(), buffers.begin() + 4});  // the first window: 16384 samples
  ASSERT_TRUE(first.next().has_value());
  // Subscribing again ends the first stream: its next() then returns nullopt.
  auto second = manager.transcriptionUpdates();
  EXPECT_EQ(first.next(), std::nullopt);
  first.close();  // closing a replaced stream leaves the current one alone
  streamAll(manager, {buffers.begin() + 4, buffers.end()});
  manager.finish();
  size_t later = 0;
  while (second.next()) ++later;
  // The second stream gets every window except the first one, which the first stream took: 3 - 1 =
  // 2.
  EXPECT_EQ(later, windowCount(dictationSettings(), utterance.samples.size()) - 1);
}

TEST(StreamingAsrManagerTest, ClosedStreamReceivesNothingMore) {
  StreamingAsrManager manager(dictationSettings());
  manager.start(toneModels(), AudioSource::microphone);
  auto stream = manager.transcriptionUpdates();
  // Closing stops delivery only. Recognition goes on, and finish still returns the full text.
  stream.close();
  streamAll(manager, monoBuffers(shortUtterance().samples, 16000));
  EXPECT_EQ(manager.finish(), expectedText(shortUtterance()));
  EXPECT_EQ(stream.next(), std::nullopt);
}

TEST(StreamingAsrManagerTest, CancelDuringProcessingStopsAtOnce) {
  // 80 words give enough audio that the cancel lands while windows are still being processed.
  const auto sequence = testsupport::randomToneWordSequence(5, 80, table());
  const auto utterance = testsupport::synthesize(table(), sequence.words, sequence.gaps);
  LogCapture log;
  StreamingAsrManager manager(dictationSettings());
  manager.start(toneModels(), AudioSource::microphone);
  auto updates = manager.transcriptionUpdates();
  streamAll(manager, monoBuffers(utterance.samples, 16000));
  ASSERT_TRUE(updates.next().has_value());  // recognition is under way
  manager.cancel();
  int more = 0;
  while (updates.next()) ++more;  // ends: no consumer is left waiting
  // Fewer updates arrive after the cancel than the number of whole seconds of audio, and the chunk
  // is 1 s.
  EXPECT_LT(more, static_cast<int>(utterance.samples.size() / 16000));
  // After cancel, finish throws; exactly one cancellation line is logged and no completion line.
  EXPECT_THROW(manager.finish(), CancellationError);
  EXPECT_EQ(log.matching("StreamingASR", "Recognition task cancelled").size(), 1u);
  EXPECT_TRUE(log.matching("StreamingASR", "Recognition task completed").empty());
}

TEST(StreamingAsrManagerTest, DestroyingWithoutFinishEndsTheWorkerAndTheStream) {
  const auto utterance = shortUtterance();
  size_t received = 0;
  std::thread consumer;
  {
    StreamingAsrManager manager(dictationSettings());
    manager.start(toneModels(), AudioSource::microphone);
    // The thread owns its own handle to the update stream. The lambda is mutable so that next()
    // can be called on it.
    consumer = std::thread([&received, stream = manager.transcriptionUpdates()]() mutable {
      while (stream.next()) ++received;
    });
    streamAll(manager, monoBuffers(utterance.samples, 16000));
  }
  consumer.join();  // returns only because the stream ended with the recogniser
  // At most one update for each window; the worker may end before all of them are sent.
  EXPECT_LE(received, windowCount(dictationSettings(), utterance.samples.size()));
}

TEST(StreamingAsrManagerTest, UnconvertibleBufferIsLoggedAndSkipped) {
  const auto utterance = shortUtterance();
  const auto buffers = monoBuffers(utterance.samples, 16000);
  // A float32 format with a sample rate of 0 and two channels; 512 frames of it cannot be
  // converted.
  const platform::AudioFormat noRate(platform::AudioCommonFormat::pcmFormatFloat32, 0.0, 2, false);
  auto broken = platform::PcmBuffer::make(noRate, 512);
  broken->setFrameLength(512);
  LogCapture log;
  StreamingAsrManager manager(dictationSettings());
  manager.start(toneModels(), AudioSource::microphone);
  streamAll(manager, {buffers.begin(), buffers.begin() + 2});
  // One bad buffer between good ones: an error is logged, recovery is tried once, the buffer is
  // skipped, and the final text is still complete.
  manager.streamAudio(broken);
  streamAll(manager, {buffers.begin() + 2, buffers.end()});
  EXPECT_EQ(manager.finish(), expectedText(utterance));

  const auto errors = log.matching("StreamingASR", "Audio buffer processing error: ");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with(
      "ERROR Audio buffer processing error: Audio buffer processing failed: Audio conversion "
      "failed: "))
      << errors[0];
  const auto attempts = log.matching("StreamingASR", "Attempting error recovery for: ");
  ASSERT_EQ(attempts.size(), 1u);
  EXPECT_TRUE(attempts[0].starts_with(
      "WARN Attempting error recovery for: audioBufferProcessingFailed(Audio conversion failed: "))
      << attempts[0];
  EXPECT_EQ(log.matching("StreamingASR", "Recovering from audio buffer error").size(), 1u);
  // This recovery path does not log a reset of the decoder state.
  EXPECT_TRUE(log.matching("StreamingASR", "Successfully reset decoder state").empty());
}

TEST(StreamingAsrManagerTest, AudioThatCannotBeConvertedAtAllIsAnError) {
  // This time the bad buffers are mono and are the only audio. With nothing converted, finish
  // throws audioBufferProcessingFailed instead of returning text.
  const platform::AudioFormat noRate(platform::AudioCommonFormat::pcmFormatFloat32, 0.0, 1, false);
  auto broken = platform::PcmBuffer::make(noRate, 512);
  broken->setFrameLength(512);
  StreamingAsrManager manager(dictationSettings());
  manager.start(toneModels(), AudioSource::microphone);
  manager.streamAudio(broken);
  manager.streamAudio(broken);
  try {
    manager.finish();
    ADD_FAILURE() << "no audio could be converted, yet finish succeeded";
  } catch (const StreamingAsrError& error) {
    EXPECT_EQ(error.code(), StreamingAsrError::Code::audioBufferProcessingFailed);
  }
}

}  // namespace
}  // namespace velnor

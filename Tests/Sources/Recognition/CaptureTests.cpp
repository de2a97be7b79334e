// The recognizer's side of the microphone: the tap with its retry, the buffers from the capture
// thread, the levels, and the recovery after the input device changes.

#include <gtest/gtest.h>

#include "Tests/Sources/Recognition/RecognizerFixture.h"

namespace {

using testsupport::FakeAudioCapture;
using testsupport::RecognizerTest;

using CaptureTest = RecognizerTest;

// Console lines of the tap retry: one warning before the single retry, and one error when the
// retry also fails.
const std::string kRetryLine = "⚠️  First installTap failed — resetting engine and retrying";
const std::string kGiveUpLine = "❌ installTap failed after reset — giving up";

TEST_F(CaptureTest, BuffersFromTheCaptureThreadArriveInOrderAt16kHz) {
  // Stereo at 44.1 kHz: each 4096-frame buffer gives floor(4096 × 16000 / 44100) = 1486 samples
  // from the first channel, and its level is the RMS of that channel, so the constant buffers give
  // levels 0.5, 0.25 and 0.
  capture.setInputFormat(44100, 2);
  createLoaded();
  startBatch();
  batch().results.push_back("ok");
  auto format = capture.inputFormat();
  for (float value : {0.5f, 0.25f, 0.0f}) {
    EXPECT_TRUE(capture.deliverOnCaptureThread(
        FakeAudioCapture::makeBuffer(format, std::vector<float>(4096, value))));
  }
  // Buffers handed over on the capture thread reach the recognizer only through posted work, so
  // the levels appear once the loop runs it.
  loop.runPosted();
  EXPECT_EQ(levels.levels, (std::vector<float>{0.5f, 0.25f, 0.0f}));
  // Stopping sends the batch recognizer the 3 × 1486 = 4458 samples taken, filled out with 11542
  // zeros to 16000.
  stop();
  const auto& samples = batch().received.at(0);
  ASSERT_EQ(samples.size(), 16000u);  // 3 × 1486 picked, then silence
  EXPECT_EQ(samples[0], 0.5f);
  EXPECT_EQ(samples[1485], 0.5f);
  // Index 1486 is where the second buffer's samples begin, and 2 × 1486 = 2972 is where the third
  // buffer's begin.
  EXPECT_EQ(samples[1486], 0.25f);
  EXPECT_EQ(samples[2 * 1486], 0.0f);
}

TEST_F(CaptureTest, BuffersQueuedFromAnEarlierRecordingAreDropped) {
  createLoaded();
  startBatch();
  auto format = capture.inputFormat();
  // deliver only queues the buffer, and it is still waiting when the recording stops below.
  capture.deliver(FakeAudioCapture::makeBuffer(format, std::vector<float>(4096, 0.9f)));
  // Stopped before the queued buffer was taken in: it belongs to no recording.
  auto& stopping = keep(recognizer->stopRecording());
  startBatch();
  batch().results.push_back("fresh");
  speak(std::vector<float>(4096, 0.1f));
  // The earlier stop is finished only after the second recording has started and taken in its own
  // buffer.
  finish(stopping);
  stop();
  // None of the stale 0.9 samples may end up in the fresh recording.
  EXPECT_EQ(std::count(batch().received.back().begin(), batch().received.back().end(), 0.9f), 0);
}

TEST_F(CaptureTest, TapIsRetriedOnceAfterAReset) {
  createLoaded();
  // Only the first install fails, so the retry succeeds.
  capture.failTapInstalls(1, "Device busy");
  capture.clearEvents();
  startBatch();
  EXPECT_EQ(console.outLines(), (std::vector<std::string>{
                                    "⚠️  installTap ObjC exception: Device busy", kRetryLine}));
  // The retry stops and resets the engine, then asks for the input format again and removes any
  // old tap before it installs the new one.
  EXPECT_EQ(capture.events(),
            (std::vector<std::string>{"inputFormat", "removeTap", "installTap failed", "stop",
                                      "reset", "inputFormat", "removeTap", "installTap", "start"}));
  EXPECT_TRUE(capture.isRunning());
  // A successful retry leaves no error for the user.
  EXPECT_TRUE(recognizer->errorMessage().isEmpty());
  stop();
}

TEST_F(CaptureTest, MissingInputFormatGivesUpAfterTheRetry) {
  createLoaded();
  // A zero rate and channel count fail the format check before any tap is installed, on the first
  // attempt and again on the retry.
  capture.setInputFormat(0, 0);
  finish(recognizer->startRecording(true));
  EXPECT_EQ(console.outLines(),
            (std::vector<std::string>{
                "⚠️  Audio format invalid: sampleRate=0.0, channels=0", kRetryLine,
                "⚠️  Audio format invalid: sampleRate=0.0, channels=0", kGiveUpLine}));
  EXPECT_FALSE(recognizer->isRecording());
  EXPECT_FALSE(capture.isRunning());
  // Giving up leaves the recognizer idle and the engine stopped, with a message that sends the
  // user to the microphone setting.
  EXPECT_EQ(recognizer->errorMessage(), "Microphone not available. Try switching mic in Settings.");
}

TEST_F(CaptureTest, TapFailureWithoutAReasonSaysUnknown) {
  createLoaded();
  // Both attempts fail with an empty reason, and each warning replaces it with a fixed text; the
  // give-up line is logged once.
  capture.failTapInstalls(2, "");
  finish(recognizer->startRecording(true));
  EXPECT_EQ(console.count("⚠️  installTap ObjC exception: Unknown ObjC exception"), 2u);
  EXPECT_EQ(console.count(kGiveUpLine), 1u);
}

TEST_F(CaptureTest, ConfigurationChangeWhileNotRecordingDoesNothing) {
  createLoaded();
  capture.clearEvents();
  // With no recording running, the change is raised but causes no logging and no engine calls.
  EXPECT_TRUE(capture.raiseConfigurationChange());
  EXPECT_TRUE(console.outLines().empty());
  EXPECT_TRUE(capture.events().empty());
}

TEST_F(CaptureTest, CaptureResumesOnTheNewDeviceAndKeepsWhatCameBefore) {
  capture.setInputFormat(48000, 1);
  createLoaded();
  startBatch();
  batch().results.push_back("both");
  // 48 kHz mono gives floor(4096 / 3) = 1365 samples.
  speak(std::vector<float>(4096, 0.5f));  // 1365 samples at 48 kHz

  capture.setInputFormat(16000, 1);
  capture.clearEvents();
  console.clear();
  EXPECT_TRUE(capture.raiseConfigurationChange());
  EXPECT_EQ(console.outLines(),
            (std::vector<std::string>{"🔄 Audio configuration changed (microphone switch detected)",
                                      "🔄 Resuming recording pipeline: microphone switched",
                                      "✅ Recording resumed after microphone switched"}));
  // The resume stops and resets the engine, sets the tap up again without a retry, and then
  // starts.
  EXPECT_EQ(capture.events(), (std::vector<std::string>{"stop", "reset", "removeTap", "inputFormat",
                                                        "removeTap", "installTap", "start"}));
  EXPECT_TRUE(recognizer->isRecording());
  speak(std::vector<float>(4096, 0.25f));  // copied at 16 kHz
  stop();
  const auto& samples = batch().received.at(0);
  // Audio from before the switch is kept, and the 16 kHz buffer is copied straight after it,
  // starting at index 1365.
  EXPECT_EQ(std::count(samples.begin(), samples.end(), 0.5f), 1365);
  EXPECT_EQ(std::count(samples.begin(), samples.end(), 0.25f), 4096);
  EXPECT_EQ(samples[1364], 0.5f);
  EXPECT_EQ(samples[1365], 0.25f);
}

TEST_F(CaptureTest, FailedRestartKeepsTheDictationOpenAndTheStopTranscribesWhatCameBefore) {
  createLoaded();
  startBatch();
  batch().results.push_back("before the switch");
  speak(std::vector<float>(8192, 0.5f));

  // The tap comes back, but starting the engine fails once, so the resume fails.
  capture.failStarts(1, "No such device");
  console.clear();
  capture.raiseConfigurationChange();
  EXPECT_EQ(console.outLines().back(), "❌ Failed to resume recording: No such device");
  EXPECT_EQ(recognizer->errorMessage(),
            "Recording stopped after microphone switched: No such device");
  EXPECT_FALSE(capture.isRunning());
  EXPECT_TRUE(recognizer->isRecording());  // the user still ends the dictation

  stop();
  // The 8192 samples from before the switch reach the batch recognizer, filled out to 16000.
  EXPECT_EQ(batch().received.at(0).size(), 16000u);
  EXPECT_EQ(recognizer->transcript(), "before the switch");
  // Ending the dictation clears the resume error.
  EXPECT_TRUE(recognizer->errorMessage().isEmpty());
}

TEST_F(CaptureTest, DeviceReturningAfterAFailedRestartResumesTheCapture) {
  createLoaded();
  startBatch();
  batch().results.push_back("both");
  speak(std::vector<float>(4096, 0.5f));
  // A missing input format makes this resume fail in the same way as a start with no microphone.
  capture.setInputFormat(0, 0);
  capture.raiseConfigurationChange();
  EXPECT_EQ(recognizer->errorMessage(), "Microphone not available. Try switching mic in Settings.");
  EXPECT_TRUE(recognizer->isRecording());

  capture.setInputFormat(16000, 1);
  // A later change with a valid format resumes the same recording, so both buffers count.
  capture.raiseConfigurationChange();
  EXPECT_TRUE(capture.isRunning());
  speak(std::vector<float>(4096, 0.25f));
  stop();
  const auto& samples = batch().received.at(0);
  EXPECT_EQ(std::count(samples.begin(), samples.end(), 0.5f), 4096);
  EXPECT_EQ(std::count(samples.begin(), samples.end(), 0.25f), 4096);
}

TEST_F(CaptureTest, ConfigurationChangeDuringALiveRecordingKeepsTheSession) {
  createLoaded();
  recognizer->setLiveTranscription(true);
  finish(recognizer->startRecording(true));
  auto live = recognizers.live.at(0);
  speak(std::vector<float>(4096, 0.5f));
  // The change comes between two buffers, and both must reach the live recognizer that the
  // recording opened.
  capture.raiseConfigurationChange();
  speak(std::vector<float>(4096, 0.5f));
  EXPECT_EQ(live->receivedBuffers().size(), 2u);
  live->finalText = "live";
  stop();
  EXPECT_EQ(recognizer->transcript(), "live");
}

TEST_F(CaptureTest, RecordingKeepsTheModeItStartedIn) {
  createLoaded();
  // A batch recording runs; live mode is switched on under it: the recording keeps its mode.
  startBatch();
  // Turning live mode on in the middle of a recording must not move that recording to a live
  // session.
  recognizer->setLiveTranscription(true);
  batch().results.push_back("batch");
  speak(std::vector<float>(4096, 0.5f));
  // The buffer still gives its level, and the transcript below comes from the batch recognizer.
  EXPECT_EQ(levels.levels.size(), 1u);
  stop();
  EXPECT_EQ(recognizer->transcript(), "batch");
}

}  // namespace

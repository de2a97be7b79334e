// The microphone recorder: the tap with its retry, the buffers from the capture thread tagged by
// recording, the levels, the 16 kHz samples and the live hand-on, and the recovery after the
// input device changes.

#include <gtest/gtest.h>

#include <algorithm>

#include "Sources/Recognition/MicrophoneRecorder.h"
#include "Tests/Sources/Recognition/RecognizerFixture.h"

namespace {

using testsupport::FakeAudioCapture;
using testsupport::RecognitionTest;

const std::string kRetryLine = "⚠️  First installTap failed — resetting engine and retrying";
const std::string kGiveUpLine = "❌ installTap failed after reset — giving up";

// A recorder over the in-memory microphone; what it reports is collected.
class MicrophoneRecorderTest : public RecognitionTest {
 protected:
  // A recording begun and its microphone opened; whether it opened.
  bool start(bool live = false) {
    recorder.begin(live);
    return recorder.open();
  }

  // Hands the samples to the running capture and lets the recorder take them in.
  void speak(const std::vector<float>& samples) {
    capture.deliverSamples(samples);
    loop.runPosted();
  }

  // Stops the recording; the samples it collected.
  std::vector<float> stop() {
    recorder.stop();
    return recorder.takeSamples();
  }

  QString lastShown() const { return shown.empty() ? QString() : shown.back(); }

  int recordingChanges = 0;
  std::vector<QString> shown;
  std::vector<std::shared_ptr<const platform::PcmBuffer>> liveBuffers;
  murmel::MicrophoneRecorder recorder{
      {.loop = loop, .capture = capture, .levels = levels},
      {.recordingChanged = [this] { ++recordingChanges; },
       .showMessage = [this](const QString& message) { shown.push_back(message); },
       .liveAudio = [this](auto buffer) { liveBuffers.push_back(std::move(buffer)); }}};
};

TEST_F(MicrophoneRecorderTest, BuffersFromTheCaptureThreadArriveInOrderAt16kHz) {
  capture.setInputFormat(44100, 2);
  ASSERT_TRUE(start());
  auto format = capture.inputFormat();
  for (float value : {0.5f, 0.25f, 0.0f}) {
    EXPECT_TRUE(capture.deliverOnCaptureThread(
        FakeAudioCapture::makeBuffer(format, std::vector<float>(4096, value))));
  }
  loop.runPosted();
  EXPECT_EQ(levels.levels, (std::vector<float>{0.5f, 0.25f, 0.0f}));
  const std::vector<float> samples = stop();
  ASSERT_EQ(samples.size(), 3 * 1486u);  // 1486 picked of each buffer
  EXPECT_EQ(samples[0], 0.5f);
  EXPECT_EQ(samples[1485], 0.5f);
  EXPECT_EQ(samples[1486], 0.25f);
  EXPECT_EQ(samples[2 * 1486], 0.0f);
}

TEST_F(MicrophoneRecorderTest, BuffersQueuedFromAnEarlierRecordingAreDropped) {
  ASSERT_TRUE(start());
  auto format = capture.inputFormat();
  capture.deliver(FakeAudioCapture::makeBuffer(format, std::vector<float>(4096, 0.9f)));
  // Stopped before the queued buffer was taken in: the stop takes it in for its own recording,
  // and the next recording never sees it.
  const std::vector<float> first = stop();
  EXPECT_EQ(std::count(first.begin(), first.end(), 0.9f), 4096);
  ASSERT_TRUE(start());
  speak(std::vector<float>(4096, 0.1f));
  const std::vector<float> samples = stop();
  EXPECT_EQ(std::count(samples.begin(), samples.end(), 0.9f), 0);
  EXPECT_EQ(std::count(samples.begin(), samples.end(), 0.1f), 4096);
}

// A stop right after the last word: the capture's unfinished buffer and the buffers still queued
// for the main loop belong to the recording, collected in batch mode and handed on in live mode.
TEST_F(MicrophoneRecorderTest, EverySampleCapturedBeforeTheStopReachesTheRecording) {
  std::vector<float> spoken(2 * 4096 + 1000);
  for (size_t index = 0; index < spoken.size(); ++index) spoken[index] = float(index) / 16384;
  for (bool live : {false, true}) {
    SCOPED_TRACE(live ? "live" : "batch");
    liveBuffers.clear();
    ASSERT_TRUE(start(live));
    capture.deliverSamples(spoken);  // two buffers queued, 1000 samples still in the capture
    std::vector<float> heard = stop();
    for (const auto& buffer : liveBuffers) {
      heard.insert(heard.end(), buffer->floatChannelData()[0],
                   buffer->floatChannelData()[0] + buffer->frameLength());
    }
    EXPECT_EQ(heard, spoken);
    EXPECT_EQ(liveBuffers.size(), live ? 3u : 0u);
  }
}

TEST_F(MicrophoneRecorderTest, LiveRecordingHandsEveryBufferOnAfterItsLevel) {
  ASSERT_TRUE(start(/*live=*/true));
  speak(std::vector<float>(8192, 0.2f));
  EXPECT_EQ(liveBuffers.size(), 2u);  // handed on, not collected
  EXPECT_EQ(levels.levels.size(), 2u);
  EXPECT_TRUE(stop().empty());
}

TEST_F(MicrophoneRecorderTest, TapIsRetriedOnceAfterAReset) {
  capture.failTapInstalls(1, "Device busy");
  ASSERT_TRUE(start());
  EXPECT_EQ(console.outLines(), (std::vector<std::string>{
                                    "⚠️  installTap ObjC exception: Device busy", kRetryLine}));
  EXPECT_EQ(capture.events(),
            (std::vector<std::string>{"inputFormat", "removeTap", "installTap failed", "stop",
                                      "reset", "inputFormat", "removeTap", "installTap", "start"}));
  EXPECT_TRUE(capture.isRunning());
  EXPECT_TRUE(shown.empty());
  stop();
}

TEST_F(MicrophoneRecorderTest, MissingInputFormatGivesUpAfterTheRetry) {
  capture.setInputFormat(0, 0);
  EXPECT_FALSE(start());
  EXPECT_EQ(console.outLines(),
            (std::vector<std::string>{
                "⚠️  Audio format invalid: sampleRate=0.0, channels=0", kRetryLine,
                "⚠️  Audio format invalid: sampleRate=0.0, channels=0", kGiveUpLine}));
  EXPECT_FALSE(recorder.isRecording());
  EXPECT_EQ(recordingChanges, 2);  // began, then ended
  EXPECT_FALSE(capture.isRunning());
  EXPECT_EQ(lastShown(), "Microphone not available. Try switching mic in Settings.");
}

// Without a sound server there is no microphone to switch to: the message says what is missing.
TEST_F(MicrophoneRecorderTest, NoSoundServerIsSaidAsSuch) {
  capture.stopSoundServer();
  EXPECT_FALSE(start());
  EXPECT_EQ(console.count(kGiveUpLine), 1u);
  EXPECT_FALSE(recorder.isRecording());
  EXPECT_EQ(lastShown(), "Sound server not running. Start PulseAudio or PipeWire, then try again.");
}

TEST_F(MicrophoneRecorderTest, TapFailureWithoutAReasonSaysUnknown) {
  capture.failTapInstalls(2, "");
  EXPECT_FALSE(start());
  EXPECT_EQ(console.count("⚠️  installTap ObjC exception: Unknown ObjC exception"), 2u);
  EXPECT_EQ(console.count(kGiveUpLine), 1u);
}

TEST_F(MicrophoneRecorderTest, ConfigurationChangeWhileNotRecordingDoesNothing) {
  EXPECT_TRUE(capture.raiseConfigurationChange());
  EXPECT_TRUE(console.outLines().empty());
  EXPECT_TRUE(capture.events().empty());
}

TEST_F(MicrophoneRecorderTest, CaptureResumesOnTheNewDeviceAndKeepsWhatCameBefore) {
  capture.setInputFormat(48000, 1);
  ASSERT_TRUE(start());
  speak(std::vector<float>(4096, 0.5f));  // 1365 samples at 48 kHz

  capture.setInputFormat(16000, 1);
  capture.clearEvents();
  console.clear();
  EXPECT_TRUE(capture.raiseConfigurationChange());
  EXPECT_EQ(console.outLines(),
            (std::vector<std::string>{"🔄 Audio configuration changed (microphone switch detected)",
                                      "🔄 Resuming recording pipeline: microphone switched",
                                      "✅ Recording resumed after microphone switched"}));
  EXPECT_EQ(capture.events(), (std::vector<std::string>{"stop", "reset", "removeTap", "inputFormat",
                                                        "removeTap", "installTap", "start"}));
  EXPECT_TRUE(recorder.isRecording());
  speak(std::vector<float>(4096, 0.25f));  // copied at 16 kHz
  const std::vector<float> samples = stop();
  EXPECT_EQ(std::count(samples.begin(), samples.end(), 0.5f), 1365);
  EXPECT_EQ(std::count(samples.begin(), samples.end(), 0.25f), 4096);
  EXPECT_EQ(samples[1364], 0.5f);
  EXPECT_EQ(samples[1365], 0.25f);
}

TEST_F(MicrophoneRecorderTest, FailedRestartKeepsTheRecordingOpenWithWhatCameBefore) {
  ASSERT_TRUE(start());
  speak(std::vector<float>(8192, 0.5f));

  capture.failStarts(1, "No such device");
  console.clear();
  capture.raiseConfigurationChange();
  EXPECT_EQ(console.outLines().back(), "❌ Failed to resume recording: No such device");
  EXPECT_EQ(lastShown(), "Recording stopped after microphone switched: No such device");
  EXPECT_FALSE(capture.isRunning());
  EXPECT_TRUE(recorder.isRecording());  // the user still ends the dictation
  EXPECT_EQ(stop().size(), 8192u);
}

TEST_F(MicrophoneRecorderTest, DeviceReturningAfterAFailedRestartResumesTheCapture) {
  ASSERT_TRUE(start());
  speak(std::vector<float>(4096, 0.5f));
  capture.setInputFormat(0, 0);
  capture.raiseConfigurationChange();
  EXPECT_EQ(lastShown(), "Microphone not available. Try switching mic in Settings.");
  EXPECT_TRUE(recorder.isRecording());

  capture.setInputFormat(16000, 1);
  capture.raiseConfigurationChange();
  EXPECT_TRUE(capture.isRunning());
  speak(std::vector<float>(4096, 0.25f));
  const std::vector<float> samples = stop();
  EXPECT_EQ(std::count(samples.begin(), samples.end(), 0.5f), 4096);
  EXPECT_EQ(std::count(samples.begin(), samples.end(), 0.25f), 4096);
}

}  // namespace

// The in-memory microphone behaves like the real capture in what its users rely on: whole
// 4096-frame buffers in the input format, nothing without a started tap, scripted failures.

#include <gtest/gtest.h>

#include <numeric>

#include "Tests/Support/App/FakeAudioCapture.h"

namespace {

using platform::AudioCaptureError;
using platform::PcmBuffer;
using testsupport::FakeAudioCapture;

// Keeps every buffer handed to the tap, in order. block() captures this, so the Received must
// outlive any tap installed with it.
struct Received {
  std::vector<std::shared_ptr<const PcmBuffer>> buffers;
  FakeAudioCapture::TapBlock block() {
    return
        [this](std::shared_ptr<const PcmBuffer> buffer) { buffers.push_back(std::move(buffer)); };
  }
};

// Consecutive values from first on, so each sample tells its own position in the stream; a second
// ramp starting where the first ended continues it.
std::vector<float> ramp(size_t count, float first) {
  std::vector<float> samples(count);
  std::iota(samples.begin(), samples.end(), first);
  return samples;
}

TEST(FakeAudioCaptureTest, DeliversWholeBuffersInTheInputFormatAndKeepsTheRest) {
  FakeAudioCapture capture;
  capture.setInputFormat(44100, 2);
  Received received;
  capture.installTap(received.block());
  capture.start();

  // 10000 frames give two whole 4096-frame buffers (8192) and keep 1808. Adding 2288 makes 1808 +
  // 2288 = 4096, exactly one more.
  EXPECT_EQ(capture.deliverSamples(ramp(10000, 0)), 2);
  EXPECT_EQ(capture.deliverSamples(ramp(2288, 10000)), 1);

  ASSERT_EQ(received.buffers.size(), 3u);
  for (size_t index = 0; index < received.buffers.size(); ++index) {
    const PcmBuffer& buffer = *received.buffers[index];
    EXPECT_EQ(buffer.frameLength(), FakeAudioCapture::framesPerBuffer);
    EXPECT_EQ(buffer.format().sampleRate(), 44100);
    ASSERT_EQ(buffer.bufferCount(), 2u);
    for (uint32_t channel = 0; channel < 2; ++channel) {
      const float* samples = buffer.floatChannelData()[channel];
      // Each frame's value shows up in both channels, so deliverSamples counts frames, not
      // interleaved samples. Buffer n starts at n * 4096 because the kept 1808 frames lead the
      // third buffer.
      EXPECT_EQ(samples[0], static_cast<float>(index * 4096));
      EXPECT_EQ(samples[4095], static_cast<float>(index * 4096 + 4095));
    }
  }
}

TEST(FakeAudioCaptureTest, DeliversNothingWithoutAStartedTapAndDropsTheRestWithTheTap) {
  FakeAudioCapture capture;
  Received received;
  auto buffer = FakeAudioCapture::makeBuffer(capture.inputFormat(), ramp(4096, 0));
  // No tap is installed yet, so the buffer is refused.
  EXPECT_FALSE(capture.deliver(buffer));

  capture.installTap(received.block());
  EXPECT_FALSE(capture.deliver(buffer));  // installed, not started
  capture.start();
  // 4000 frames are short of one buffer, so nothing goes out; they wait for more.
  EXPECT_EQ(capture.deliverSamples(ramp(4000, 0)), 0);
  capture.removeTap();
  capture.installTap(received.block());
  EXPECT_EQ(capture.deliverSamples(ramp(100, 0)), 0);  // the 4000 went with the old tap
  EXPECT_TRUE(capture.deliverOnCaptureThread(buffer));
  capture.stop();  // hands on the 100
  EXPECT_FALSE(capture.deliver(buffer));

  ASSERT_EQ(received.buffers.size(), 2u);
  // Pointer equality: the tap gets the very buffer passed to deliverOnCaptureThread, not a copy.
  EXPECT_EQ(received.buffers[0], buffer);
  EXPECT_EQ(received.buffers[1]->frameLength(), 100u);
}

// Everything captured before the stop reaches the tap: the rest of an unfinished buffer comes as a
// last, shorter one, and only once.
TEST(FakeAudioCaptureTest, StopHandsOnTheRestAsALastShorterBuffer) {
  FakeAudioCapture capture;
  Received received;
  capture.installTap(received.block());
  capture.start();
  // 5000 = 4096 + 904, so one whole buffer goes out now and 904 frames wait.
  EXPECT_EQ(capture.deliverSamples(ramp(5000, 0)), 1);
  capture.stop();
  // A second stop hands on nothing more; deliveredCount stays at 2.
  capture.stop();

  ASSERT_EQ(received.buffers.size(), 2u);
  const PcmBuffer& rest = *received.buffers[1];
  ASSERT_EQ(rest.frameLength(), 904u);
  // The rest continues the ramp where the first buffer ended, at 4096.
  EXPECT_EQ(rest.floatChannelData()[0][0], 4096.0f);
  EXPECT_EQ(rest.floatChannelData()[0][903], 4999.0f);
  EXPECT_EQ(capture.deliveredCount(), 2);
}

TEST(FakeAudioCaptureTest, FailsTheScriptedNumberOfTimesAndLogsEveryCall) {
  FakeAudioCapture capture;
  // The next two tap installs throw, with an empty message. The reset in between does not clear
  // that count, which is why the second install still fails. The first start then throws "busy".
  capture.failTapInstalls(2, "");
  capture.failStarts(1, "busy");
  Received received;

  EXPECT_THROW(capture.installTap(received.block()), AudioCaptureError);
  capture.reset();
  try {
    capture.installTap(received.block());
    FAIL() << "the second install should fail too";
  } catch (const AudioCaptureError& error) {
    EXPECT_STREQ(error.what(), "");
  }
  capture.installTap(received.block());
  try {
    capture.start();
    FAIL() << "the first start should fail";
  } catch (const AudioCaptureError& error) {
    EXPECT_STREQ(error.what(), "busy");
  }
  capture.start();

  EXPECT_EQ(capture.events(),
            (std::vector<std::string>{"installTap failed", "reset", "installTap failed",
                                      "installTap", "start failed", "start"}));
  EXPECT_TRUE(capture.isTapInstalled());
  EXPECT_TRUE(capture.isRunning());
}

TEST(FakeAudioCaptureTest, RaisesConfigurationChangesOnlyWithAHandler) {
  FakeAudioCapture capture;
  // Without a handler there is no one to tell, so the call reports false.
  EXPECT_FALSE(capture.raiseConfigurationChange());
  int changes = 0;
  capture.setConfigurationChangeHandler([&] { ++changes; });
  EXPECT_TRUE(capture.raiseConfigurationChange());
  EXPECT_EQ(changes, 1);
}

TEST(FakeAudioCaptureTest, ReportsAMissingDeviceAsAnEmptyFormat) {
  FakeAudioCapture capture;
  // A rate and channel count of zero stand for no input device.
  capture.setInputFormat(0, 0);
  EXPECT_EQ(capture.inputFormat().sampleRate(), 0);
  EXPECT_EQ(capture.inputFormat().channelCount(), 0u);
  // A buffer of another sample type has no float data, as a capture of another kind may give.
  platform::AudioFormat int16Format(platform::AudioCommonFormat::pcmFormatInt16, 16000, 1, false);
  auto buffer = FakeAudioCapture::makeBuffer(int16Format, ramp(8, 0));
  ASSERT_TRUE(buffer);
  // An Int16 buffer has samples but no float channel pointers at all.
  EXPECT_EQ(buffer->floatChannelData(), nullptr);
}

}  // namespace

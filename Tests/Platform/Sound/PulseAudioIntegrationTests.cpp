// The PulseAudio backends against a private PulseAudio daemon for each test (null sinks, a
// virtual source and a pipe source): capture of tone-model audio into the real engine, the source
// list and the default source, the volume of a two-channel sink, the chimes' sample cache, and a
// missing server.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "Platform/MainLoop/ManualMainLoop.h"
#include "Platform/Sound/CanberraSoundPlayer.h"
#include "Platform/Sound/PulseAudioCapture.h"
#include "Platform/Sound/PulseConnection.h"
#include "Platform/Sound/PulseInputDevices.h"
#include "Platform/Sound/PulseOutputVolume.h"
#include "Sources/Audio/VolumeManager.h"
#include "Tests/Support/App/CapturedConsole.h"
#include "Tests/Support/App/FifoWriter.h"
#include "Tests/Support/App/PulseAudioServer.h"
#include "Tests/Support/Polling.h"
#include "Tests/Support/TemporaryDirectory.h"
#include "Tests/Support/ToneAsrModels.h"
#include "Tests/Support/ToneModel.h"
#include "Velnor/ASR/AsrManager.h"

namespace {

namespace fs = std::filesystem;
using platform::PulseConnection;

class PulseAudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!pulse.start()) GTEST_SKIP() << pulse.failure();
    environment.emplace("PULSE_SERVER", pulse.serverAddress().c_str());
    connection = std::make_shared<PulseConnection>();
  }
  bool pactl(const std::vector<std::string>& arguments) {
    return pulse.pactl(arguments).has_value();
  }
  std::vector<std::string> pactlOutput(const std::vector<std::string>& arguments) {
    return pulse.pactl(arguments).value_or(std::vector<std::string>{});
  }

  testsupport::PulseAudioServer pulse;
  std::optional<testsupport::ScopedEnvironment> environment;
  std::shared_ptr<PulseConnection> connection;
  platform::ManualMainLoop loop;
};

using testsupport::FifoWriter;
using testsupport::waitUntil;

// Collects the captured samples of channel 0 as the capture's thread delivers them.
struct Collector {
  std::mutex mutex;
  std::condition_variable grew;
  std::vector<float> samples;
  std::vector<uint32_t> frameLengths;
  double sampleRate = 0;

  platform::AudioCapture::TapBlock block() {
    return [this](std::shared_ptr<const platform::PcmBuffer> buffer) {
      std::lock_guard lock(mutex);
      const float* channel = buffer->floatChannelData()[0];
      samples.insert(samples.end(), channel, channel + buffer->frameLength());
      frameLengths.push_back(buffer->frameLength());
      sampleRate = buffer->format().sampleRate();
      grew.notify_all();
    };
  }
  bool waitFor(size_t count) {
    std::unique_lock lock(mutex);
    return grew.wait_for(lock, std::chrono::seconds(20), [&] { return samples.size() >= count; });
  }
};

TEST_F(PulseAudioTest, CapturesToneAudioFromThePipeSourceThatTheEngineTranscribesExactly) {
  const auto table = testsupport::defaultToneWords(testsupport::ToneModelVersion::v2);
  testsupport::ToneUtterance utterance = testsupport::fittingUtterance(
      table, testsupport::randomToneWordSequence(20, 8, table), 16000);
  ASSERT_FALSE(utterance.tokens.empty());
  // Silence on the model's frame grid first, then one second of tone words, then enough silence
  // that the source never runs dry while we record.
  const size_t lead = 4 * testsupport::kToneSamplesPerFrame;
  std::vector<int16_t> written(lead, 0);
  for (float sample : utterance.samples) {
    written.push_back(static_cast<int16_t>(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767)));
  }
  written.resize(written.size() + 3 * 16000, 0);

  ASSERT_TRUE(pactl({"set-default-source", "pipe_mic"}));
  platform::PulseAudioCapture capture(connection, loop);
  EXPECT_TRUE(capture.soundServerRunning());
  EXPECT_EQ(capture.inputFormat().sampleRate(), 16000);
  EXPECT_EQ(capture.inputFormat().channelCount(), 1u);
  Collector collector;
  capture.installTap(collector.block());
  capture.start();
  {
    FifoWriter writer(pulse.fifoPath(), written);
    ASSERT_TRUE(collector.waitFor(lead + 16000 + platform::AudioCapture::framesPerBuffer));
  }
  capture.stop();
  capture.removeTap();

  std::vector<float> captured;
  {
    std::lock_guard lock(collector.mutex);
    captured = collector.samples;
    EXPECT_EQ(collector.sampleRate, 16000);
    // Whole buffers, but for the last one, which the stop handed on.
    ASSERT_FALSE(collector.frameLengths.empty());
    for (size_t index = 0; index + 1 < collector.frameLengths.size(); ++index) {
      EXPECT_EQ(collector.frameLengths[index], 4096u);
    }
    EXPECT_LE(collector.frameLengths.back(), 4096u);
  }
  // The pipe source hands the samples on unchanged (16-bit to float): find where they begin.
  auto firstSound = [](const auto& samples, double threshold) {
    return std::find_if(samples.begin(), samples.end(),
                        [&](auto sample) { return std::abs(double(sample)) > threshold; }) -
           samples.begin();
  };
  ptrdiff_t offset = firstSound(captured, 0.5 / 32768) - firstSound(written, 0.5);
  ASSERT_GE(offset + ptrdiff_t(lead), 0);
  ASSERT_LE(size_t(offset) + lead + 16000, captured.size());
  std::vector<float> heard(captured.begin() + offset + ptrdiff_t(lead),
                           captured.begin() + offset + ptrdiff_t(lead) + 16000);
  for (size_t index = 0; index < heard.size(); ++index) {
    ASSERT_NEAR(heard[index], written[lead + index] / 32768.0, 1e-6) << index;
  }

  velnor::AsrManager manager;
  manager.initialize(testsupport::toneAsrModels(testsupport::ToneModelVersion::v2,
                                                testsupport::ToneLayout::BDT,
                                                testsupport::ToneLayout::BDT));
  EXPECT_EQ(manager.transcribe(heard).text, testsupport::toneText(table, utterance.tokens));
}

// The user stops right after the last sound: every sample the server read from the microphone
// before the stop reaches the tap, bit for bit, the unfinished buffer as a last, shorter one.
TEST_F(PulseAudioTest, EverySampleCapturedBeforeTheStopReachesTheTap) {
  ASSERT_TRUE(pactl({"set-default-source", "pipe_mic"}));
  platform::PulseAudioCapture capture(connection, loop);
  Collector collector;
  capture.installTap(collector.block());
  capture.start();
  // No sample is 0, so silence cannot pass for one.
  std::vector<int16_t> written(3 * 4096 + 1000);
  for (size_t index = 0; index < written.size(); ++index) {
    written[index] = static_cast<int16_t>(1 + index % 30000);
  }
  FifoWriter writer(pulse.fifoPath(), written, /*keepOpen=*/true);
  ASSERT_TRUE(collector.waitFor(3 * 4096));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!writer.isDrained() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(writer.isDrained()) << "the sound server did not read the microphone";
  capture.stop();
  capture.removeTap();

  std::lock_guard lock(collector.mutex);
  EXPECT_EQ(collector.frameLengths, (std::vector<uint32_t>{4096, 4096, 4096, 1000}));
  ASSERT_EQ(collector.samples.size(), written.size());
  for (size_t index = 0; index < written.size(); ++index) {
    ASSERT_EQ(collector.samples[index], written[index] / 32768.0f) << index;
  }
}

TEST_F(PulseAudioTest, ReportsASwitchOfTheDefaultSourceWhileCapturing) {
  platform::PulseAudioCapture capture(connection, loop);
  int changes = 0;
  capture.setConfigurationChangeHandler([&] { ++changes; });
  Collector collector;
  capture.installTap(collector.block());
  capture.start();

  ASSERT_TRUE(pactl({"set-default-source", "pipe_mic"}));
  ASSERT_TRUE(loop.runUntil([&] { return changes > 0; }, std::chrono::seconds(10)));
  EXPECT_EQ(changes, 1);  // the server's change and the stream's move are one change

  // Restarted on the new default, the capture runs on.
  capture.stop();
  capture.reset();
  capture.installTap(collector.block());
  capture.start();
  capture.stop();
  capture.removeTap();
}

TEST_F(PulseAudioTest, ListsSourcesWithoutMonitorsAndSetsTheDefault) {
  platform::PulseInputDevices inputs(connection, loop);
  platform::InputDeviceList listed = inputs.inputDevices();
  ASSERT_FALSE(listed.error);
  std::map<QString, platform::InputDevice> byUid;
  for (const auto& device : listed.devices) byUid[device.uid] = device;
  ASSERT_EQ(byUid.size(), 2u) << "monitors are left out";
  ASSERT_TRUE(byUid.count("probe_mic"));
  ASSERT_TRUE(byUid.count("pipe_mic"));
  EXPECT_EQ(byUid["pipe_mic"].name, "Pipe Microphone");
  EXPECT_EQ(byUid["pipe_mic"].channelCount, 1u);
  EXPECT_FALSE(byUid["pipe_mic"].isBuiltIn);
  EXPECT_NE(byUid["pipe_mic"].id, byUid["probe_mic"].id);

  EXPECT_EQ(inputs.setDefaultInputDevice(byUid["pipe_mic"]), 0);
  EXPECT_EQ(pactlOutput({"get-default-source"}), std::vector<std::string>{"pipe_mic"});
  platform::InputDevice missing = byUid["pipe_mic"];
  missing.uid = "no_such_source";
  EXPECT_NE(inputs.setDefaultInputDevice(missing), 0);

  int changes = 0;
  inputs.setDeviceListChangeHandler([&] { ++changes; });
  ASSERT_TRUE(pactl({"load-module", "module-null-sink", "sink_name=extra"}));
  EXPECT_TRUE(loop.runUntil([&] { return changes > 0; }, std::chrono::seconds(10)));
}

TEST_F(PulseAudioTest, DimsAndRestoresATwoChannelSinkWithItsBalance) {
  platform::PulseOutputVolume output(connection);
  ASSERT_EQ(output.defaultOutputDevice(), "probe_speaker");
  ASSERT_TRUE(output.setChannelVolumes("probe_speaker", {0.7f, 0.4f}));
  std::vector<float> before = *output.channelVolumes("probe_speaker");
  ASSERT_EQ(before.size(), 2u);
  EXPECT_NEAR(before[0], 0.7f, 1e-4);
  EXPECT_NEAR(before[1], 0.4f, 1e-4);

  testsupport::CapturedConsole console;
  murmel::VolumeManager volume(output);
  EXPECT_EQ(volume.currentOutputDeviceName(), "Probe Speaker");
  EXPECT_FALSE(volume.shouldDim(murmel::VolumeDimMode::speakerOnly));
  volume.dimVolume();
  std::vector<float> dimmed = *output.channelVolumes("probe_speaker");
  EXPECT_NEAR(dimmed[0], 0.007f, 2e-5);
  EXPECT_NEAR(dimmed[1], 0.004f, 2e-5);

  volume.restoreVolume();
  EXPECT_EQ(*output.channelVolumes("probe_speaker"), before);
  EXPECT_EQ(
      console.outLines(),
      (std::vector<std::string>{"🔊 Output device transport: Virtual → external",
                                "🔉 Volume dimmed: 0.70 → 0.0070", "🔊 Volume restored to 0.70"}));
  EXPECT_FALSE(output.channelVolumes("no_such_sink"));
  EXPECT_FALSE(output.setChannelVolumes("no_such_sink", {0.5f}));
}

TEST_F(PulseAudioTest, LoadsChimesOfTheSoundThemeIntoTheServer) {
  platform::CanberraSoundPlayer player;
  if (!player.hasSound("device-added")) GTEST_SKIP() << "The freedesktop sound theme is missing";
  EXPECT_FALSE(player.hasSound("no-such-sound"));
  auto cue = player.makeCue("device-added");
  ASSERT_TRUE(cue);
  cue->prepare();
  // The player's own thread loads it.
  ASSERT_TRUE(player.waitUntilIdle(std::chrono::seconds(20)));
  std::vector<std::string> samples = pactlOutput({"list", "samples", "short"});
  EXPECT_TRUE(std::any_of(samples.begin(), samples.end(), [](const std::string& line) {
    return line.find("device-added") != std::string::npos;
  })) << testing::PrintToString(samples);
  cue->stop();
  cue->play();
  EXPECT_TRUE(player.waitUntilIdle(std::chrono::seconds(20)));
}

// A server that stops answering (stopped with SIGSTOP, as a hung one) costs the caller one
// time-out, said once; the calls after it fail at once during the pause, the chimes only hand
// their requests over, and the connection comes back once the server answers again.
TEST_F(PulseAudioTest, AServerThatStopsAnsweringCostsOneShortTimeOutAndComesBack) {
  using namespace std::chrono_literals;
  connection = std::make_shared<PulseConnection>(
      PulseConnection::Settings{.answerTimeout = 200ms, .retryPause = 300ms});
  platform::PulseInputDevices inputs(connection, loop);
  platform::PulseAudioCapture capture(connection, loop);
  platform::PulseOutputVolume output(connection);
  auto player = std::make_unique<platform::CanberraSoundPlayer>();
  ASSERT_EQ(output.defaultOutputDevice(), "probe_speaker");
  testsupport::CapturedConsole console;

  pulse.freeze();
  const auto frozenAt = std::chrono::steady_clock::now();
  EXPECT_FALSE(output.defaultOutputDevice());
  EXPECT_TRUE(inputs.inputDevices().error);
  EXPECT_THROW(capture.installTap([](auto) {}), platform::AudioCaptureError);
  EXPECT_FALSE(output.setChannelVolumes("probe_speaker", {0.5f}));
  auto cue = player->makeCue("device-added");
  cue->prepare();
  cue->play();
  cue.reset();
  player.reset();  // leaves a call that hangs in libcanberra behind instead of waiting for it
  // The client library's own time-out is half a minute per call.
  EXPECT_LT(std::chrono::steady_clock::now() - frozenAt, 5s) << "a call waited for the server";
  EXPECT_EQ(console.outLines(), std::vector<std::string>{
                                    "⚠️  Sound server not answering (nothing within 0.2 s) — "
                                    "recording, microphone choice, volume dimming and chimes "
                                    "are off until it answers"});

  pulse.resume();
  EXPECT_TRUE(waitUntil([&] { return output.defaultOutputDevice().has_value(); }, 10s));
  EXPECT_FALSE(inputs.inputDevices().error);
  EXPECT_EQ(console.count("✅ Connected to the sound server"), 1u);
}

// A capture that is running when the server stops answering ends with a configuration change,
// and its stop does not wait for the server either.
TEST_F(PulseAudioTest, ARunningCaptureEndsWhenTheServerStopsAnswering) {
  using namespace std::chrono_literals;
  connection = std::make_shared<PulseConnection>(
      PulseConnection::Settings{.answerTimeout = 200ms, .retryPause = 300ms});
  platform::PulseAudioCapture capture(connection, loop);
  platform::PulseOutputVolume output(connection);
  int changes = 0;
  capture.setConfigurationChangeHandler([&] { ++changes; });
  capture.installTap([](auto) {});
  capture.start();

  pulse.freeze();
  const auto frozenAt = std::chrono::steady_clock::now();
  EXPECT_FALSE(output.defaultOutputDevice());
  capture.stop();
  capture.removeTap();
  EXPECT_LT(std::chrono::steady_clock::now() - frozenAt, 5s);
  loop.runPosted();
  EXPECT_EQ(changes, 1);
  pulse.resume();
}

TEST(PulseAudioMissingTest, GoesOnWithoutASoundServer) {
  testsupport::ScopedEnvironment server("PULSE_SERVER", "unix:/nonexistent/murmel-test/native");
  testsupport::CapturedConsole console;
  platform::ManualMainLoop loop;
  {
    auto connection = std::make_shared<PulseConnection>();
    platform::PulseInputDevices inputs(connection, loop);
    platform::PulseAudioCapture capture(connection, loop);
    platform::PulseOutputVolume output(connection);

    const auto listed = inputs.inputDevices();
    ASSERT_TRUE(listed.error);
    EXPECT_EQ(inputs.errorText(*listed.error), "Connection refused");
    EXPECT_EQ(capture.inputFormat().sampleRate(), 0);
    EXPECT_FALSE(capture.soundServerRunning());
    EXPECT_THROW(capture.installTap([](auto) {}), platform::AudioCaptureError);
    EXPECT_FALSE(output.defaultOutputDevice());
  }
  EXPECT_EQ(console.count("⚠️  Sound server not available: Connection refused — recording, "
                          "microphone choice, volume dimming and chimes are off"),
            1u);
}

}  // namespace

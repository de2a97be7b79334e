// Dimming the output while a dictation records, and putting it back on the device it came from.

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "Sources/Audio/VolumeManager.h"
#include "Tests/Support/App/CapturedConsole.h"
#include "Tests/Support/App/FakeOutputVolume.h"

namespace {

using murmel::SavedVolume;
using murmel::VolumeDimMode;
using murmel::VolumeManager;
using platform::OutputTransport;
using platform::OutputTransportInfo;
using testsupport::FakeOutputVolume;

// Keeps what the volume manager hands over, with every call in one log shared with the writes.
struct RecordingStore final : murmel::SavedVolumeStore {
  // A reference to the fixture's log. The fixture declares log before store, so the log exists
  // when the store is built.
  std::vector<std::string>& log;
  std::optional<SavedVolume> saved;
  explicit RecordingStore(std::vector<std::string>& log) : log(log) {}
  void save(const SavedVolume& volume) override {
    log.push_back("save");
    saved = volume;
  }
  void clear() override {
    log.push_back("clear");
    saved.reset();
  }
};

OutputTransportInfo transportOf(OutputTransport transport, QString detail = {}) {
  return {.transport = transport, .detail = std::move(detail)};
}

// Each test starts with a built-in speaker at 0.6 as the default output, and the recording store
// attached to the manager. volume is declared last, so output exists when it is built.
class VolumeManagerTest : public ::testing::Test {
 public:
  VolumeManagerTest() {
    output.devices["speaker"] = {.name = "Built-in Audio Analog Stereo",
                                 .levels = {0.6f},
                                 .transport = transportOf(OutputTransport::builtIn)};
    output.defaultDevice = "speaker";
    volume.setSavedVolumeStore(&store);
  }

  // Uses operator[], so asking for an unknown device creates an empty entry.
  std::vector<float>& levels(const QString& device) { return output.devices[device].levels; }

  testsupport::CapturedConsole console;
  FakeOutputVolume output;
  std::vector<std::string> log;
  RecordingStore store{log};
  VolumeManager volume{output};
};

// With no factor given, 0.6 becomes 0.006, that is one percent. isDimmedChanged fires once for the
// dim and once for the restore.
TEST_F(VolumeManagerTest, DimsToOnePercentAndRestoresTheLevel) {
  QSignalSpy dimmedChanges(&volume, &VolumeManager::isDimmedChanged);

  volume.dimVolume();
  EXPECT_TRUE(volume.isDimmed());
  EXPECT_FLOAT_EQ(levels("speaker")[0], 0.006f);

  volume.restoreVolume();
  EXPECT_FALSE(volume.isDimmed());
  EXPECT_FLOAT_EQ(levels("speaker")[0], 0.6f);
  EXPECT_EQ(console.outLines(), (std::vector<std::string>{"🔉 Volume dimmed: 0.60 → 0.0060",
                                                          "🔊 Volume restored to 0.60"}));
  ASSERT_EQ(dimmedChanges.size(), 2);
  EXPECT_EQ(dimmedChanges[0][0].toBool(), true);
  EXPECT_EQ(dimmedChanges[1][0].toBool(), false);
}

// Only the written level is kept between 0 and 1. The log line prints the raw product: 0.6 × 2
// shows 1.2000 but writes 1.0. A level above 1 is dimmed from its full height, 1.5 × 0.01 = 0.015,
// and restored exactly.
TEST_F(VolumeManagerTest, ClampsOnlyTheDimmedLevelAndPrintsTheProductUnclamped) {
  struct Row {
    const char* name;
    std::vector<float> before;
    float factor;
    std::vector<float> dimmed;
    std::string line;
  };
  const Row rows[] = {
      {"two channels keep their balance",
       {0.8f, 0.4f},
       0.01f,
       {0.008f, 0.004f},
       "🔉 Volume dimmed: 0.80 → 0.0080"},
      {"a product above one writes full volume",
       {0.6f},
       2.0f,
       {1.0f},
       "🔉 Volume dimmed: 0.60 → 1.2000"},
      {"a negative product writes silence",
       {0.6f},
       -1.0f,
       {0.0f},
       "🔉 Volume dimmed: 0.60 → -0.6000"},
      {"a level above 100 % is dimmed from its height",
       {1.5f, 1.2f},
       0.01f,
       {0.015f, 0.012f},
       "🔉 Volume dimmed: 1.50 → 0.0150"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    console.clear();
    levels("speaker") = row.before;

    volume.dimVolume(row.factor);
    ASSERT_EQ(levels("speaker").size(), row.dimmed.size());
    for (size_t channel = 0; channel < row.dimmed.size(); ++channel) {
      EXPECT_FLOAT_EQ(levels("speaker")[channel], row.dimmed[channel]);
    }
    volume.restoreVolume();
    EXPECT_EQ(levels("speaker"), row.before);  // unchanged, even above 100 %
    EXPECT_EQ(console.outLines().front(), row.line);
  }
}

// A dim while already dimmed writes nothing and logs nothing. The restore returns to 0.6, not to
// the dimmed 0.006.
TEST_F(VolumeManagerTest, ASecondDimKeepsTheFirstLevel) {
  volume.dimVolume();
  volume.dimVolume();
  EXPECT_EQ(output.writes.size(), 1u);

  volume.restoreVolume();
  EXPECT_FLOAT_EQ(levels("speaker")[0], 0.6f);
  EXPECT_EQ(console.count("🔉 Volume dimmed: 0.60 → 0.0060"), 1u);
}

// The default output changes between dim and restore. The level goes back to speaker, where it was
// read, and headphones keep 0.3.
TEST_F(VolumeManagerTest, RestoresToTheDeviceTheLevelWasReadFrom) {
  output.devices["headphones"] = {
      .name = "USB Headset", .levels = {0.3f}, .transport = transportOf(OutputTransport::usb)};
  volume.dimVolume();
  output.defaultDevice = "headphones";

  volume.restoreVolume();
  EXPECT_FLOAT_EQ(levels("speaker")[0], 0.6f);
  EXPECT_FLOAT_EQ(levels("headphones")[0], 0.3f);
}

// The device vanishes while dimmed. The dim ends, a warning names the device, and the store holds
// nothing afterwards.
TEST_F(VolumeManagerTest, ForgetsTheLevelOfADeviceThatIsGone) {
  volume.dimVolume();
  output.devices.erase("speaker");

  volume.restoreVolume();
  EXPECT_FALSE(volume.isDimmed());
  EXPECT_TRUE(console.contains("⚠️  Volume not restored: output device speaker is gone"));
  EXPECT_FALSE(store.saved);
}

// The sound server does not answer the restore. The dim still ends, but the level stays in the
// store so the next launch can put it back.
TEST_F(VolumeManagerTest, KeepsTheLevelForTheNextLaunchWhenTheSoundServerDoesNotAnswer) {
  volume.dimVolume();
  output.answering = false;

  volume.restoreVolume();
  EXPECT_FALSE(volume.isDimmed());
  EXPECT_TRUE(volume.keepsLevelForNextLaunch());
  EXPECT_TRUE(
      console.contains("⚠️  Volume not restored: the sound server is not answering; the next "
                       "launch puts it back"));
  EXPECT_EQ(store.saved, (SavedVolume{.device = "speaker", .channels = {0.6f}}));

  // The next dim saves the level afresh.
  output.answering = true;
  volume.dimVolume();
  EXPECT_FALSE(volume.keepsLevelForNextLaunch());
}

TEST_F(VolumeManagerTest, DoesNothingWithoutAVolumeToRead) {
  struct Row {
    const char* name;
    std::function<void(VolumeManagerTest&)> arrange;
  };
  const Row rows[] = {
      {"no default output device", [](VolumeManagerTest& t) { t.output.defaultDevice.reset(); }},
      {"a device without volume control", [](VolumeManagerTest& t) { t.levels("speaker") = {}; }},
      {"a default device that cannot be found",
       [](VolumeManagerTest& t) { t.output.defaultDevice = "gone"; }},
  };
  // Rows change the shared fixture, so the default and the level are reset before each arrange. In
  // all three cases nothing is written, logged or stored.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    output.defaultDevice = "speaker";
    levels("speaker") = {0.6f};
    row.arrange(*this);
    volume.dimVolume();
    EXPECT_FALSE(volume.isDimmed());
    volume.restoreVolume();
    EXPECT_TRUE(output.writes.empty());
    EXPECT_TRUE(console.outLines().empty());
    EXPECT_TRUE(log.empty());
  }
}

// The level is handed to the store on dim, before the one write to the output, and the store is
// cleared on restore.
TEST_F(VolumeManagerTest, KeepsTheSavedLevelInTheStoreBeforeLoweringTheVolume) {
  volume.dimVolume();
  ASSERT_TRUE(store.saved);
  EXPECT_EQ(*store.saved, (SavedVolume{.device = "speaker", .channels = {0.6f}}));
  EXPECT_EQ(log, (std::vector<std::string>{"save"}));
  EXPECT_EQ(output.writes.size(), 1u);

  volume.restoreVolume();
  EXPECT_EQ(log, (std::vector<std::string>{"save", "clear"}));
}

// A level left by an earlier run is written back without a dim in this run. The store is then
// cleared and the usual restore line is printed.
TEST_F(VolumeManagerTest, PutsBackTheLevelThatAnEarlierRunLeft) {
  levels("speaker") = {0.006f};
  volume.restoreSavedVolume(SavedVolume{.device = "speaker", .channels = {0.6f}});

  EXPECT_FLOAT_EQ(levels("speaker")[0], 0.6f);
  EXPECT_FALSE(volume.isDimmed());
  EXPECT_EQ(log, (std::vector<std::string>{"clear"}));
  EXPECT_EQ(console.outLines(), (std::vector<std::string>{"🔊 Volume restored to 0.60"}));
}

// speakerOnly dims only for built-in output, or when the transport cannot be read. For another
// bus, the line shows its detail text. always and never ignore the transport and print nothing.
TEST_F(VolumeManagerTest, DimsForSpeakersOnlyOnBuiltInOutput) {
  struct Row {
    const char* name;
    std::optional<OutputTransportInfo> transport;
    bool dims;
    std::string line;  // empty: none
  };
  const Row rows[] = {
      {"built in", transportOf(OutputTransport::builtIn), true,
       "🔊 Output device transport: Built-in → built-in"},
      {"bluetooth", transportOf(OutputTransport::bluetooth), false,
       "🔊 Output device transport: Bluetooth → external"},
      {"usb", transportOf(OutputTransport::usb), false,
       "🔊 Output device transport: USB → external"},
      {"hdmi", transportOf(OutputTransport::hdmi), false,
       "🔊 Output device transport: HDMI → external"},
      {"virtual", transportOf(OutputTransport::virtualDevice), false,
       "🔊 Output device transport: Virtual → external"},
      {"another bus", transportOf(OutputTransport::other, "firewire"), false,
       "🔊 Output device transport: firewire → external"},
      {"transport unreadable", std::nullopt, true, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    console.clear();
    output.devices["speaker"].transport = row.transport;

    EXPECT_EQ(volume.shouldDim(VolumeDimMode::speakerOnly), row.dims);
    EXPECT_TRUE(volume.shouldDim(VolumeDimMode::always));
    EXPECT_FALSE(volume.shouldDim(VolumeDimMode::never));
    std::vector<std::string> expected;
    if (!row.line.empty()) expected.push_back(row.line);
    EXPECT_EQ(console.outLines(), expected);  // one line, from speakerOnly alone
  }
}

// A default device that cannot be found, or none at all, is named "Unknown". With no default
// device, isUsingBuiltInSpeakers still reports true.
TEST_F(VolumeManagerTest, NamesTheOutputDeviceOrUnknown) {
  EXPECT_EQ(volume.currentOutputDeviceName(), "Built-in Audio Analog Stereo");
  EXPECT_TRUE(volume.isUsingBuiltInSpeakers());
  output.defaultDevice = "gone";
  EXPECT_EQ(volume.currentOutputDeviceName(), "Unknown");
  output.defaultDevice.reset();
  EXPECT_EQ(volume.currentOutputDeviceName(), "Unknown");
  EXPECT_TRUE(volume.isUsingBuiltInSpeakers());
}

// Encoding and decoding returns the same value, and level() gives 1.25 for these channels. A text
// is refused when it lacks a device name, has an empty device name, has no channels, has a channel
// that is not a number, or has a level below 0 or as high as 10.5.
TEST(SavedVolumeTest, RoundTripsAndRefusesImplausibleTexts) {
  SavedVolume saved{.device = "alsa_output.pci-0000_00_1f.3.analog-stereo",
                    .channels = {0.75f, 1.25f}};
  EXPECT_EQ(SavedVolume::decoded(saved.encoded()), saved);
  EXPECT_FLOAT_EQ(saved.level(), 1.25f);

  const char* refused[] = {
      "",
      "not json",
      "[]",
      R"({"channels":[0.5]})",
      R"({"device":"","channels":[0.5]})",
      R"({"device":"s","channels":[]})",
      R"({"device":"s","channels":["0.5"]})",
      R"({"device":"s","channels":[-0.1]})",
      R"({"device":"s","channels":[10.5]})",
      R"({"device":7,"channels":[0.5]})",
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(SavedVolume::decoded(QByteArray(text)));
  }
}

}  // namespace

// The volume dimming row over the settings, the dictation flow and the real volume manager on
// in-memory output devices: each mode's explanation and segment, picks, and the device line's
// verdict.

#include <gtest/gtest.h>

#include <QTest>

#include "Sources/Audio/VolumeManager.h"
#include "Sources/Windows/Settings/VolumeDimRow.h"
#include "Sources/Windows/UI/Animations.h"
#include "Sources/Windows/UI/Colors.h"
#include "Sources/Windows/UI/SegmentedControl.h"
#include "Sources/Windows/UI/Symbol.h"
#include "Sources/Windows/UI/SymbolView.h"
#include "Sources/Windows/UI/TextLabel.h"
#include "Tests/Support/App/DictationTestbed.h"
#include "Tests/Support/App/TestApplication.h"
#include "Tests/Support/App/WidgetScreenshot.h"

namespace {

using murmel::VolumeDimMode;
using murmel::VolumeDimRow;
using murmel::ui::Colors;
using platform::OutputTransport;

// Launches a dictation testbed and uses its settings, volume manager, application state, fake
// output devices and log.
class VolumeDimRowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::TestApplication::offscreen();
    murmel::ui::Animations::setEnabled(false);
    bed.launch();
    settings = &bed.settings();
  }

  // Always stores the device under the key "sink" and makes it the default, so each call replaces
  // the previous device. Without a transport the device carries no transport info, which is the
  // "Mystery" case below.
  void plugIn(const char* name, std::optional<OutputTransport> transport) {
    testsupport::FakeOutputVolume::Device device{.name = QString::fromUtf8(name), .levels = {0.5f}};
    if (transport) device.transport = platform::OutputTransportInfo{.transport = *transport};
    bed.output.devices[QStringLiteral("sink")] = device;
    bed.output.defaultDevice = QStringLiteral("sink");
  }
  // The old row is destroyed before the mode changes. Otherwise it would react to the setting
  // change and ask about the device, adding log lines that the counts in the first test attribute
  // to the new row. The mode is set before construction so the row starts in it.
  VolumeDimRow& start(VolumeDimMode mode) {
    row.reset();
    settings->setVolumeDimMode(mode);
    row.emplace(*settings, bed.volume, &bed.appState());
    row->resize(520, row->sizeHint().height());
    row->show();
    return *row;
  }
  // Clicks the middle of the mode's segment. This relies on segment indices matching the enum
  // values, which the selectedIndex check in the first test confirms.
  void pick(VolumeDimMode mode) {
    QTest::mouseClick(row->picker(), Qt::LeftButton, {},
                      row->picker()->segmentRect(static_cast<int>(mode)).center());
  }
  // Counts the log lines that contain the fragment.
  size_t logged(const std::string& fragment) const { return bed.log.matching(fragment).size(); }

  // Declared before the row, so the row is destroyed first while the testbed it refers to still
  // exists.
  testsupport::DictationTestbed bed;
  murmel::Settings* settings = nullptr;
  std::optional<VolumeDimRow> row;
};

TEST_F(VolumeDimRowTest, ShowsTheChosenModeWithItsExplanation) {
  plugIn("Built-in Audio Analog Stereo", OutputTransport::builtIn);
  struct Case {
    VolumeDimMode mode;
    const char* explanation;
    bool deviceLine;
  };
  const std::vector<Case> cases = {
      {VolumeDimMode::always, "Lowers volume to 1% while recording, regardless of output device.",
       false},
      {VolumeDimMode::speakerOnly,
       "Only dims when using built-in speakers. Skips dimming for headphones, Bluetooth, and "
       "external audio.",
       true},
      {VolumeDimMode::never, "Never dims volume. Use this if you always wear headphones.", false},
  };
  for (const Case& test : cases) {
    // Names each case by the mode's display label.
    SCOPED_TRACE(label(test.mode).toStdString());
    // The count is taken before the row is built, so only lines logged by this mode's row are
    // compared.
    size_t linesBefore = logged("Output device transport: ");
    start(test.mode);
    EXPECT_EQ(row->explanation()->text(), test.explanation);
    EXPECT_EQ(row->picker()->selectedIndex(), static_cast<int>(test.mode));
    EXPECT_EQ(row->deviceLine()->isVisible(), test.deviceLine);
    EXPECT_EQ(logged("Output device transport: ") > linesBefore, test.deviceLine)
        << "the output device is asked about only in the mode that depends on it";
    EXPECT_GE(row->height(), 44);
  }
  // Three segments; the title at index 1 is the speakerOnly label.
  ASSERT_EQ(row->picker()->count(), 3);
  EXPECT_EQ(row->picker()->segment(1).title, "Built-in speakers only");
}

TEST_F(VolumeDimRowTest, SegmentsShowEachModesLabelAndIconFromTheModesOwnTable) {
  start(VolumeDimMode::always);
  const std::vector<std::pair<VolumeDimMode, const char*>> icons = {
      {VolumeDimMode::always, "speaker.wave.2"},
      {VolumeDimMode::speakerOnly, "laptopcomputer"},
      {VolumeDimMode::never, "speaker.slash"},
  };
  for (const auto& [mode, symbol] : icons) {
    SCOPED_TRACE(symbol);
    EXPECT_EQ(murmel::icon(mode), symbol);
    const auto& segment = row->picker()->segment(static_cast<int>(mode));
    EXPECT_EQ(segment.title, murmel::label(mode));
    EXPECT_EQ(segment.symbol, murmel::icon(mode));
    // isLoaded() is false for a name missing from the symbol set.
    EXPECT_TRUE(murmel::ui::Symbol(segment.symbol).isLoaded()) << "the symbol set lacks it";
  }
}

TEST_F(VolumeDimRowTest, PickingAModeSetsItAndTheDeviceLineFollows) {
  plugIn("Built-in Audio Analog Stereo", OutputTransport::builtIn);
  start(VolumeDimMode::always);

  pick(VolumeDimMode::speakerOnly);
  EXPECT_EQ(settings->volumeDimMode(), VolumeDimMode::speakerOnly);
  // Each pick logs the new mode once, by its label.
  EXPECT_EQ(logged("Volume dim mode: Built-in speakers only"), 1u);
  EXPECT_EQ(row->picker()->selectedIndex(), 1);
  EXPECT_TRUE(row->deviceLine()->isVisible());

  pick(VolumeDimMode::never);
  EXPECT_EQ(logged("Volume dim mode: Never"), 1u);
  EXPECT_FALSE(row->deviceLine()->isVisible());
}

TEST_F(VolumeDimRowTest, DeviceLineIsAskedAgainWhenAnotherPublishedSettingChanges) {
  plugIn("Built-in Audio Analog Stereo", OutputTransport::builtIn);
  start(VolumeDimMode::speakerOnly);
  // The bundled speakers make the verdict "will dim".
  EXPECT_EQ(row->verdict()->text(), "will dim");

  // Headphones plugged in while the page is open: the line does not follow by itself...
  plugIn("WH-1000XM4", OutputTransport::bluetooth);
  // Changing the device alone does not refresh the line.
  EXPECT_EQ(row->verdict()->text(), "will dim");
  // ...but any published change of the state makes the row ask again.
  size_t linesBefore = logged("Output device transport: ");
  // Toggling an unrelated setting counts as a published change. The row asks once and picks up the
  // Bluetooth headphones.
  settings->toggleSoundEffects();
  EXPECT_EQ(row->deviceName()->text(), "Current: WH-1000XM4");
  EXPECT_EQ(row->verdict()->text(), "won't dim");
  EXPECT_EQ(logged("Output device transport: "), linesBefore + 1) << "asked once per change";

  plugIn("Built-in Audio Analog Stereo", OutputTransport::builtIn);
  settings->toggleClipboardRestore();
  EXPECT_EQ(row->verdict()->text(), "will dim");

  // In the other modes the device is not asked about.
  pick(VolumeDimMode::always);
  linesBefore = logged("Output device transport: ");
  settings->toggleSoundEffects();
  settings->toggleLiveTranscription();
  EXPECT_EQ(logged("Output device transport: "), linesBefore);
}

TEST_F(VolumeDimRowTest, DeviceLineIsAskedAgainWhenADictationStartsOrEnds) {
  plugIn("Built-in Audio Analog Stereo", OutputTransport::builtIn);
  start(VolumeDimMode::speakerOnly);
  plugIn("WH-1000XM4", OutputTransport::bluetooth);
  // The first key press starts recording. The row asks again on that flag change and sees the
  // headphones.
  bed.pressKey();  // the recording flag goes up
  EXPECT_EQ(row->verdict()->text(), "won't dim");

  plugIn("Built-in Audio Analog Stereo", OutputTransport::builtIn);
  bed.pressKey();
  // The second press ends recording, and two seconds on the test clock let transcription and
  // pasting finish. The flag dropping makes the row ask once more.
  bed.advance(2.0);  // transcribed, pasted: the flag is down again
  EXPECT_FALSE(bed.appState().isRecordingGlobally());
  EXPECT_EQ(row->verdict()->text(), "will dim");
}

TEST_F(VolumeDimRowTest, DeviceLineTellsWhetherTheCurrentOutputWouldBeDimmed) {
  struct Case {
    const char* name;
    std::optional<OutputTransport> transport;
    const char* shownName;
    bool dims;
  };
  // Only built-in output and a device with no transport give "will dim". Bluetooth, USB, HDMI and
  // virtual outputs do not.
  const std::vector<Case> cases = {
      {"Built-in Audio Analog Stereo", OutputTransport::builtIn, "Built-in Audio Analog Stereo",
       true},
      {"WH-1000XM4", OutputTransport::bluetooth, "WH-1000XM4", false},
      {"USB Headset", OutputTransport::usb, "USB Headset", false},
      {"HDMI Monitor", OutputTransport::hdmi, "HDMI Monitor", false},
      {"Null Output", OutputTransport::virtualDevice, "Null Output", false},
      {"Mystery", std::nullopt, "Mystery", true},  // no transport to tell by: counted built in
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    plugIn(test.name, test.transport);
    start(VolumeDimMode::speakerOnly);
    // The verdict text and the device symbol share one colour: orange when dimming, green when
    // not.
    QColor verdictColor = test.dims ? Colors::systemOrange() : Colors::systemGreen();
    EXPECT_EQ(row->deviceName()->text(), QStringLiteral("Current: ") + test.shownName);
    EXPECT_EQ(row->verdict()->text(), test.dims ? "will dim" : "won't dim");
    EXPECT_EQ(row->verdict()->color(), verdictColor);
    EXPECT_EQ(row->deviceSymbol()->symbol().name(), test.dims ? "speaker.wave.2" : "headphones");
    EXPECT_EQ(row->deviceSymbol()->color(), verdictColor);
  }

  // With no default device at all, the name reads "Unknown" and the row still says it will dim.
  bed.output.defaultDevice.reset();
  start(VolumeDimMode::speakerOnly);
  EXPECT_EQ(row->deviceName()->text(), "Current: Unknown");
  EXPECT_EQ(row->verdict()->text(), "will dim");
  EXPECT_FALSE(testsupport::saveScreenshot(*row, "settings/volume-dim-row").isEmpty());
}

}  // namespace

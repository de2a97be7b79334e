// The choice of microphone: restored by uid, the built-in microphone as the fallback, a device
// that goes away and comes back, and the lines that tell what happened.

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "Sources/Audio/MicrophoneManager.h"
#include "Tests/Support/App/CapturedConsole.h"
#include "Tests/Support/App/FakeInputDevices.h"
#include "Tests/Support/App/InMemoryPreferences.h"
#include "Tests/Support/App/ManualLoopFixture.h"

namespace {

using murmel::AudioDevice;
using murmel::MicrophoneManager;
using platform::InputDevice;

// builtIn is the only device here with isBuiltIn set, so it is the one the manager falls back to.
// outputOnly has no input channels, and the tests expect it never to be listed or counted.
const InputDevice builtIn{.id = 1,
                          .uid = "alsa_input.pci-0000_00_1f.3.analog-stereo",
                          .name = "Built-in Audio Analog Stereo",
                          .channelCount = 2,
                          .isBuiltIn = true};
const InputDevice yeti{.id = 7,
                       .uid = "alsa_input.usb-Blue_Yeti-00.analog-stereo",
                       .name = "Yeti Stereo Microphone",
                       .channelCount = 2,
                       .isBuiltIn = false};
const InputDevice outputOnly{.id = 3,
                             .uid = "alsa_input.hdmi",
                             .name = "HDMI without input",
                             .channelCount = 0,
                             .isBuiltIn = false};

// Returns a copy with a new id and the same uid, as a device looks when it is numbered anew.
// withUid below does the reverse: same id, another uid.
InputDevice withId(InputDevice device, uint32_t id) {
  device.id = id;
  return device;
}

InputDevice withUid(InputDevice device, QString uid) {
  device.uid = std::move(uid);
  return device;
}

// The manager is an optional so that each test can arrange the fakes first and then build it with
// start(). Tests can also destroy it with reset() while work is still posted on the loop.
class MicrophoneManagerTest : public testsupport::ManualLoopTest {
 protected:
  // Writes both preference keys as a stored selection would, before start() reads them.
  void save(const InputDevice& device) {
    preferences.setInteger(MicrophoneManager::defaultsKey, device.id);
    preferences.setString(MicrophoneManager::uidKey, device.uid);
  }
  // Start-up picks the device from the fake devices and preferences as they are at this moment, so
  // arrange both beforehand. Calling start() again replaces the old manager.
  MicrophoneManager& start() {
    manager.emplace(inputs, preferences, loop);
    return *manager;
  }
  // A device-list change as the device layer reports it: refreshed from the main loop.
  void plug(const InputDevice& device) {
    inputs.plug(device);
    loop.runPosted();
  }
  void unplug(const InputDevice& device) {
    inputs.unplug(device.uid);
    loop.runPosted();
  }

  testsupport::CapturedConsole console;
  testsupport::FakeInputDevices inputs;
  testsupport::InMemoryPreferences preferences;
  std::optional<MicrophoneManager> manager;
};

// Each row sets which device's id goes under the id key and which device's uid goes under the uid
// key. It then gives the uid the manager should make the system default and the console lines it
// should print.
TEST_F(MicrophoneManagerTest, ChoosesAtStartUp) {
  struct Row {
    const char* name;
    std::vector<InputDevice> devices;
    std::optional<InputDevice> savedId;  // the id key from this device
    std::optional<InputDevice> savedUid;
    std::optional<QString> chosen;  // uid
    std::vector<std::string> lines;
  };
  // This line is shared by three rows. outputOnly, which each row adds, is missing from it, and
  // Yeti comes after Built-in although rows list it first, because the list is sorted by name.
  const std::string count =
      "🎤 Found 2 microphones: [\"Built-in Audio Analog Stereo\", "
      "\"Yeti Stereo Microphone\"]";
  const Row rows[] = {
      {"nothing saved: the built-in microphone",
       {yeti, builtIn},
       std::nullopt,
       std::nullopt,
       builtIn.uid,
       {count, "✅ Set default input device to: Built-in Audio Analog Stereo",
        "🎤 Defaulting to built-in microphone"}},
      {"the uid decides, whatever device the id names",
       {yeti, builtIn},
       builtIn,
       yeti,
       yeti.uid,
       {count, "✅ Set default input device to: Yeti Stereo Microphone",
        "🎤 Restored microphone by UID: Yeti Stereo Microphone"}},
      {"an id alone is not trusted: ids are reused",
       {withId(yeti, 9), builtIn},
       yeti,
       withUid(yeti, "gone"),
       builtIn.uid,
       {count, "✅ Set default input device to: Built-in Audio Analog Stereo",
        "🎤 Defaulting to built-in microphone"}},
      {"no built-in microphone: the system default stays",
       {yeti},
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {"🎤 Found 1 microphones: [\"Yeti Stereo Microphone\"]",
        "🎤 Built-in microphone not found — using system default"}},
  };
  // Every row gets a fresh manager, console, device list and preferences, so no choice or log line
  // carries over between rows.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    manager.reset();
    console.clear();
    inputs = {};
    preferences = {};
    inputs.devices = row.devices;
    inputs.devices.push_back(outputOnly);
    if (row.savedId) preferences.setInteger(MicrophoneManager::defaultsKey, row.savedId->id);
    if (row.savedUid) preferences.setString(MicrophoneManager::uidKey, row.savedUid->uid);
    // Writes are counted after the row's own setup, so the check below sees only what start-up
    // writes.
    int writes = preferences.writeCount();

    start();
    EXPECT_EQ(inputs.defaultUid, row.chosen);
    // Derives the expected id from the chosen uid. For the second row, yeti.uid gives 7. For the
    // last row, chosen is nullopt and matches no uid, so the id stays nullopt.
    std::optional<quint32> chosenId;
    for (const InputDevice& device : row.devices) {
      if (row.chosen == device.uid) chosenId = device.id;
    }
    EXPECT_EQ(manager->selectedDeviceID(), chosenId);
    EXPECT_EQ(console.outLines(), row.lines);
    EXPECT_EQ(preferences.writeCount(), writes);  // start-up writes nothing
    // Each row adds outputOnly, yet the size equals the row's own devices, so the device without
    // input channels is left out.
    EXPECT_EQ(manager->availableMicrophones().size(), row.devices.size());
  }
}

// After a list change, the lines come in this order: the device being set, then the reason, then
// the count. At start-up the count comes first.
TEST_F(MicrophoneManagerTest, FallsBackWhileTheChosenDeviceIsAwayAndTakesItBackOnReturn) {
  inputs.devices = {builtIn, yeti};
  save(yeti);
  start();
  console.clear();

  // The uid key still names Yeti after the fallback, which is what lets the later plug take Yeti
  // back.
  unplug(yeti);
  EXPECT_EQ(manager->selectedDeviceID(), builtIn.id);
  EXPECT_EQ(inputs.defaultUid, builtIn.uid);
  EXPECT_EQ(preferences.stringValue(MicrophoneManager::uidKey), yeti.uid);  // kept
  EXPECT_EQ(console.outLines(),
            (std::vector<std::string>{
                "✅ Set default input device to: Built-in Audio Analog Stereo",
                "🎤 Previously selected microphone gone — falling back to built-in microphone",
                "🎤 Found 1 microphones: [\"Built-in Audio Analog Stereo\"]"}));

  // Back under another id, as the sound server numbers it anew.
  console.clear();
  // The restore goes by uid, and selectedDeviceID then reports the new id 12, not the saved 7.
  plug(withId(yeti, 12));
  EXPECT_EQ(manager->selectedDeviceID(), 12u);
  EXPECT_EQ(inputs.defaultUid, yeti.uid);
  EXPECT_EQ(console.outLines(),
            (std::vector<std::string>{"✅ Set default input device to: Yeti Stereo Microphone",
                                      "🎤 Restored microphone by UID: Yeti Stereo Microphone",
                                      "🎤 Found 2 microphones: [\"Built-in Audio Analog Stereo\", "
                                      "\"Yeti Stereo Microphone\"]"}));
}

// With no built-in device and the choice gone, no "Set default" line appears, so the system
// default is left as it was.
TEST_F(MicrophoneManagerTest, LeavesTheSystemDefaultWhenNeitherTheChoiceNorABuiltInIsThere) {
  inputs.devices = {yeti};
  save(yeti);
  start();
  console.clear();

  unplug(yeti);
  EXPECT_EQ(manager->selectedDeviceID(), std::nullopt);
  EXPECT_EQ(console.outLines(),
            (std::vector<std::string>{"🎤 Previously selected microphone gone, built-in not found "
                                      "— using system default",
                                      "🎤 Found 0 microphones: []"}));
  // The uid written by save() survived the unplug, so plugging Yeti back in restores it.
  plug(yeti);
  EXPECT_EQ(manager->selectedDeviceID(), yeti.id);
}

// The default is changed behind the manager's back. The next list change sets the chosen device
// again, exactly once.
TEST_F(MicrophoneManagerTest, SetsTheChosenDeviceAgainAtEveryListChange) {
  inputs.devices = {builtIn};
  start();
  inputs.defaultUid = "changed elsewhere";
  console.clear();

  plug(yeti);
  EXPECT_EQ(inputs.defaultUid, builtIn.uid);
  EXPECT_EQ(console.count("✅ Set default input device to: Built-in Audio Analog Stereo"), 1u);
}

// Plugging a device without running the loop leaves the list unchanged. The refresh only happens
// when the posted work runs.
TEST_F(MicrophoneManagerTest, RefreshesOnlyFromTheMainLoop) {
  inputs.devices = {builtIn};
  start();
  ASSERT_TRUE(inputs.hasHandler());
  inputs.plug(yeti);
  EXPECT_EQ(manager->availableMicrophones().size(), 1u);
  loop.runPosted();
  EXPECT_EQ(manager->availableMicrophones().size(), 2u);

  // A refresh is posted and then the manager is destroyed before it runs. Running it afterwards
  // must not reach the old manager, and the device layer is left with no handler.
  inputs.plug(outputOnly);
  manager.reset();
  loop.runPosted();  // the refresh finds the manager gone
  EXPECT_FALSE(inputs.hasHandler());
}

// Both calls to selectMicrophone emit selectedDeviceIDChanged once each. Selecting nullopt removes
// both keys but does not touch the system default.
TEST_F(MicrophoneManagerTest, SelectsAndForgetsAChoice) {
  inputs.devices = {builtIn, yeti};
  start();
  QSignalSpy selections(&*manager, &MicrophoneManager::selectedDeviceIDChanged);
  console.clear();

  manager->selectMicrophone(AudioDevice{.id = yeti.id, .name = yeti.name, .uid = yeti.uid});
  EXPECT_EQ(manager->selectedDeviceID(), yeti.id);
  EXPECT_EQ(preferences.integerValue(MicrophoneManager::defaultsKey), yeti.id);
  EXPECT_EQ(preferences.stringValue(MicrophoneManager::uidKey), yeti.uid);
  EXPECT_EQ(inputs.defaultUid, yeti.uid);

  manager->selectMicrophone(std::nullopt);
  EXPECT_EQ(manager->selectedDeviceID(), std::nullopt);
  EXPECT_FALSE(preferences.contains(MicrophoneManager::defaultsKey));
  EXPECT_FALSE(preferences.contains(MicrophoneManager::uidKey));
  EXPECT_EQ(inputs.defaultUid, yeti.uid);  // the system default stays
  EXPECT_EQ(selections.size(), 2);
  EXPECT_EQ(console.outLines(),
            (std::vector<std::string>{"✅ Set default input device to: Yeti Stereo Microphone",
                                      "🎤 Selected microphone: Yeti Stereo Microphone",
                                      "🎤 Using system default microphone"}));
}

// The fake is made to fail when setting the default. The selection stays on the built-in device
// picked at start-up, nothing is saved, and the signal still fires once so views go back to the
// old choice.
TEST_F(MicrophoneManagerTest, ReportsARefusedChoiceAndKeepsTheOldOne) {
  inputs.devices = {builtIn, yeti};
  start();
  QSignalSpy selections(&*manager, &MicrophoneManager::selectedDeviceIDChanged);
  inputs.setDefaultError = 6;
  console.clear();

  manager->selectMicrophone(AudioDevice{.id = yeti.id, .name = yeti.name, .uid = yeti.uid});
  EXPECT_EQ(manager->selectedDeviceID(), builtIn.id);
  EXPECT_FALSE(preferences.contains(MicrophoneManager::uidKey));
  EXPECT_EQ(selections.size(), 1);  // views go back to the old choice
  EXPECT_EQ(console.outLines(),
            (std::vector<std::string>{"❌ Failed to set default input device: Connection refused"}));
}

// Device 7 has an empty name and is listed as "Unknown Device". It also sorts under that name:
// between "Mic" and "b", not first. The log line escapes quotes and backslashes and shows the
// uncomposed name.
TEST_F(MicrophoneManagerTest, ListsByNameWithEscapedNamesAndTreatsAFailedListAsEmpty) {
  auto device = [](uint32_t id, const char* name) {
    return InputDevice{.id = id,
                       .uid = QString("uid%1").arg(id),
                       .name = QString::fromUtf8(name),
                       .channelCount = 1,
                       .isBuiltIn = false};
  };
  inputs.devices = {device(1, "b"),         device(2, "A\u0308"),     device(3, "B"),
                    device(4, "Mic \"2\""), device(5, "Back\\slash"), device(6, "b"),
                    device(7, "")};
  start();
  std::vector<quint32> order;
  for (const AudioDevice& listed : manager->availableMicrophones()) order.push_back(listed.id);
  // Code points after composition: "Ä" (U+00C4) sorts after every ASCII letter; equal names keep
  // their order.
  EXPECT_EQ(order, (std::vector<quint32>{3, 5, 4, 7, 1, 6, 2}));
  EXPECT_EQ(console.outLines().front(),
            "🎤 Found 7 microphones: [\"B\", \"Back\\\\slash\", \"Mic \\\"2\\\"\", "
            "\"Unknown Device\", \"b\", \"b\", \"A\u0308\"]");

  // A failing device list is treated as empty. The error line is printed first, then a count of
  // zero.
  inputs.listError = 6;
  console.clear();
  manager->refreshDevices();
  EXPECT_TRUE(manager->availableMicrophones().empty());
  EXPECT_EQ(console.outLines(),
            (std::vector<std::string>{"❌ Failed to get audio devices: Connection refused",
                                      "🎤 Found 0 microphones: []"}));
}

}  // namespace

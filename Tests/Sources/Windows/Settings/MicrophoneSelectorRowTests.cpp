// The microphone row over the real microphone manager and in-memory devices: the menu's items,
// picks by the user, a device that left the list, and the manager's own fallbacks.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QTest>

#include "Sources/Audio/MicrophoneManager.h"
#include "Sources/Windows/Settings/MicrophoneSelectorRow.h"
#include "Sources/Windows/UI/Animations.h"
#include "Sources/Windows/UI/BorderlessButton.h"
#include "Tests/Support/App/CapturedConsole.h"
#include "Tests/Support/App/FakeInputDevices.h"
#include "Tests/Support/App/InMemoryPreferences.h"
#include "Tests/Support/App/ManualLoopFixture.h"
#include "Tests/Support/App/TestApplication.h"

namespace {

using murmel::MicrophoneManager;
using murmel::MicrophoneSelectorRow;
using platform::InputDevice;

// Each fake device gets a uid of "source-" plus its id and has one channel, so device(7, ...) has
// uid "source-7". Only the id, the name and the built-in flag differ between devices.
InputDevice device(quint32 id, const char* name, bool builtIn = false) {
  return {.id = id,
          .uid = QStringLiteral("source-%1").arg(id),
          .name = QString::fromUtf8(name),
          .channelCount = 1,
          .isBuiltIn = builtIn};
}

// This is the only built-in device here. When nothing has been picked, or the picked device is
// unplugged, the manager falls back to it and the menu shows its name.
const InputDevice builtIn = device(1, "Built-in Audio Analog Stereo", true);
const InputDevice yeti = device(7, "Yeti Stereo Microphone");
const InputDevice headset = device(9, "Headset");

class MicrophoneSelectorRowTest : public testsupport::ManualLoopTest {
 protected:
  // Runs before each test. It makes an offscreen application so widgets can be shown without a
  // display, and it turns animations off so the tests do not wait on animated changes.
  void SetUp() override {
    testsupport::TestApplication::offscreen();
    murmel::ui::Animations::setEnabled(false);
  }

  // Destroys the row before building a new manager, because the row is built over the manager.
  // Replacing the manager under a live row would leave the row pointing at a destroyed object.
  // Tests call this more than once, as in the second half of the unplug test.
  MicrophoneSelectorRow& start(std::vector<InputDevice> devices) {
    row.reset();
    inputs.devices = std::move(devices);
    // The devices are set first so the manager is built over the list the test asked for.
    manager.emplace(inputs, preferences, loop);
    row.emplace(*manager);
    row->show();
    return *row;
  }
  QComboBox& menu() { return *row->menu(); }

  // The menu's items as they read, the separator as "---".
  std::vector<QString> items() {
    std::vector<QString> texts;
    for (int index = 0; index < menu().count(); ++index) {
      // A separator item carries "separator" in its accessible description role, which is how
      // QComboBox marks the items that insertSeparator adds.
      bool separator = menu().itemData(index, Qt::AccessibleDescriptionRole).toString() ==
                       QLatin1String("separator");
      texts.push_back(separator ? QStringLiteral("---") : menu().itemText(index));
    }
    return texts;
  }

  // The user opens the menu and picks the item at the index.
  void pick(int index) { emit menu().activated(index); }

  testsupport::CapturedConsole console;
  testsupport::FakeInputDevices inputs;
  testsupport::InMemoryPreferences preferences;
  // Both are optional so start can rebuild them. The manager is declared before the row, so at the
  // end of a test the row is destroyed first, while the manager it refers to still exists.
  std::optional<MicrophoneManager> manager;
  std::optional<MicrophoneSelectorRow> row;
};

TEST_F(MicrophoneSelectorRowTest, ListsSystemDefaultThenEveryDeviceByName) {
  struct Case {
    const char* name;
    std::vector<InputDevice> devices;
    std::vector<QString> items;
  };
  // Each case starts a fresh row over its devices. No case has a built-in device, so the menu
  // stays on System Default.
  const std::vector<Case> cases = {
      {"no devices", {}, {"System Default", "---"}},
      {"sorted by name",
       {yeti, headset},
       {"System Default", "---", "Headset", "Yeti Stereo Microphone"}},
      {"equal names, told apart by id",
       {device(4, "USB Audio"), device(5, "USB Audio")},
       {"System Default", "---", "USB Audio", "USB Audio"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    start(test.devices);
    EXPECT_EQ(items(), test.items);
    EXPECT_EQ(menu().currentText(), "System Default") << "nothing chosen, no built-in device";
  }
  // The two same-named devices again. The items read 0 System Default, 1 separator, 2 id 4, 3 id
  // 5, so picking index 3 must select id 5. This shows the items keep their device ids even when
  // the names are equal.
  start({device(4, "USB Audio"), device(5, "USB Audio")});
  pick(3);
  EXPECT_EQ(manager->selectedDeviceID(), 5u);
  EXPECT_EQ(menu().currentIndex(), 3);
}

TEST_F(MicrophoneSelectorRowTest, PickingADeviceChoosesItThroughTheManager) {
  start({builtIn, yeti});
  // Nothing has been picked yet, so this is the built-in device the manager chose by itself.
  EXPECT_EQ(menu().currentText(), builtIn.name) << "the manager's own default";

  pick(menu().findText(yeti.name));
  EXPECT_EQ(manager->selectedDeviceID(), yeti.id);
  // One pick reaches three places: the manager's selection, the system default input, and two
  // preference entries, the id and the uid.
  EXPECT_EQ(inputs.defaultUid, yeti.uid);
  EXPECT_EQ(preferences.integerValue(MicrophoneManager::defaultsKey), yeti.id);
  EXPECT_EQ(preferences.stringValue(MicrophoneManager::uidKey), yeti.uid);
  EXPECT_EQ(menu().currentText(), yeti.name);
}

TEST_F(MicrophoneSelectorRowTest, PickingSystemDefaultForgetsTheChoiceAndLeavesTheSystemAlone) {
  start({builtIn, yeti});
  pick(menu().findText(yeti.name));
  // Counted after the first pick, so the check below measures only what picking System Default
  // did.
  size_t changes = inputs.defaultChanges.size();

  pick(0);
  EXPECT_EQ(manager->selectedDeviceID(), std::nullopt);
  EXPECT_FALSE(preferences.contains(MicrophoneManager::defaultsKey));
  EXPECT_FALSE(preferences.contains(MicrophoneManager::uidKey));
  // No new default change is made, so the system default stays on the earlier device.
  EXPECT_EQ(inputs.defaultChanges.size(), changes);
  EXPECT_EQ(inputs.defaultUid, yeti.uid);
  EXPECT_EQ(menu().currentText(), "System Default");
}

TEST_F(MicrophoneSelectorRowTest, ADeviceThatLeftTheListCountsAsSystemDefault) {
  start({builtIn, yeti});
  pick(menu().findText(yeti.name));

  row->choose(42);  // picked from a menu opened before the device went away
  // An id that is absent from the list clears the selection and the stored uid, just as picking
  // System Default does.
  EXPECT_EQ(manager->selectedDeviceID(), std::nullopt);
  EXPECT_FALSE(preferences.contains(MicrophoneManager::uidKey));
  EXPECT_EQ(menu().currentText(), "System Default");
}

TEST_F(MicrophoneSelectorRowTest, FollowsTheManagerWhenTheChosenDeviceIsUnplugged) {
  start({builtIn, yeti});
  pick(menu().findText(yeti.name));

  inputs.unplug(yeti.uid);
  // The unplug is announced through posted work. Running it lets the manager react and the row
  // rebuild its items.
  loop.runPosted();
  EXPECT_EQ(items(), (std::vector<QString>{"System Default", "---", builtIn.name}));
  EXPECT_EQ(menu().currentText(), builtIn.name);

  // Only an external device this time, so the manager has nothing to fall back to.
  start({yeti});
  pick(menu().findText(yeti.name));
  inputs.unplug(yeti.uid);
  loop.runPosted();
  EXPECT_EQ(menu().currentText(), "System Default") << "no built-in microphone to fall back to";
}

TEST_F(MicrophoneSelectorRowTest, RefreshListsTheDevicesAgain) {
  start({builtIn});
  // Changing the fake list directly raises no notification, so the menu can only change through
  // the refresh button.
  inputs.devices.push_back(headset);  // a change the sound server did not announce

  QTest::mouseClick(row->refreshButton(), Qt::LeftButton);
  EXPECT_EQ(items(), (std::vector<QString>{"System Default", "---", builtIn.name, headset.name}));
}

TEST_F(MicrophoneSelectorRowTest, APickTheSystemRefusesShowsTheEarlierChoice) {
  start({builtIn, yeti});
  // Makes the fake refuse any attempt to change the system default input.
  inputs.setDefaultError = -1;

  pick(menu().findText(yeti.name));
  // The manager keeps its earlier selection, the built-in device. The menu returns to it instead
  // of showing the refused pick.
  EXPECT_EQ(manager->selectedDeviceID(), builtIn.id);
  EXPECT_EQ(menu().currentText(), builtIn.name);
}

}  // namespace

// For the whole program: the offscreen application lives until the process ends, and what
// fontconfig allocated for the fonts Qt looked up is still held then. It is not ours to free.
extern "C" const char* __lsan_default_suppressions() {
  // Each line is "leak:" followed by a pattern. LeakSanitizer reads this list when the process
  // starts and ignores leaks whose stack passes through a module matching the pattern.
  return "leak:libfontconfig.so\n";
}

/*
 * Tests EvdevTouchpads on a folder of input nodes. It covers whether the reader is available,
 * which touchpads it lists, and whether it notices event nodes appearing and disappearing. It also
 * checks that per-device frame callbacks, start and stop tolerate nodes that are not devices. One
 * test reads a real touchpad when the machine has one and skips otherwise.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "Platform/Input/EvdevTouchpads.h"
#include "Tests/Support/App/ManualLoopFixture.h"
#include "Tests/Support/TemporaryDirectory.h"

namespace {

using platform::EvdevTouchpads;

class EvdevTouchpadsTest : public testsupport::ManualLoopTest {
 protected:
  platform::InputPoller poller;
  testsupport::TemporaryDirectory folder{"murmel-input"};
};

TEST_F(EvdevTouchpadsTest, AFolderWithoutDevicesListsNothingAndStartsNothing) {
  std::ofstream(folder.path() / "event3") << "not a device";
  std::ofstream(folder.path() / "mouse0") << "not a device";
  // The folder exists, so the reader is available, yet neither file is a device and nothing is
  // listed.
  EvdevTouchpads touchpads(poller, folder.path().string());
  EXPECT_TRUE(touchpads.isAvailable());
  EXPECT_TRUE(touchpads.deviceList().empty());
  int frames = 0;
  std::string event3 = (folder.path() / "event3").string();
  // Registering, starting, stopping and unregistering on a node that is not a device must deliver
  // no frame.
  touchpads.registerContactFrameCallback(event3, [&](const std::byte*, int, size_t) { ++frames; });
  touchpads.startDevice(event3);
  touchpads.stopDevice(event3);
  touchpads.unregisterContactFrameCallback(event3);
  EXPECT_EQ(frames, 0);
}

TEST_F(EvdevTouchpadsTest, NoticesEventNodesComingAndGoing) {
  EvdevTouchpads touchpads(poller, folder.path().string());
  int changes = 0;
  // The callback only posts the increment to the loop, so changes is updated when the loop runs
  // and runUntil sees it.
  touchpads.setDevicesChangedCallback([this, &changes] { loop.post([&changes] { ++changes; }); });
  std::ofstream(folder.path() / "js0") << "";  // not an event node: no notice
  std::ofstream(folder.path() / "event9") << "";
  // Creating event9 must give at least one notice, and removing it must give another.
  ASSERT_TRUE(loop.runUntil([&] { return changes >= 1; }));
  std::filesystem::remove(folder.path() / "event9");
  ASSERT_TRUE(loop.runUntil([&] { return changes >= 2; }));
  // changes is declared after touchpads and so is destroyed first; clearing the callback keeps a
  // later notice from reaching it.
  touchpads.setDevicesChangedCallback(nullptr);
}

TEST_F(EvdevTouchpadsTest, AMissingFolderIsUnavailable) {
  // A folder that does not exist makes the reader unavailable, with nothing listed.
  EvdevTouchpads touchpads(poller, (folder.path() / "absent").string());
  EXPECT_FALSE(touchpads.isAvailable());
  EXPECT_TRUE(touchpads.deviceList().empty());
}

// This machine kind has no input devices at all; on one with a touchpad the reader is tried.
TEST_F(EvdevTouchpadsTest, ReadsARealTouchpadWhereOneExists) {
  EvdevTouchpads touchpads(poller);
  std::vector<std::string> devices = touchpads.deviceList();
  if (devices.empty()) {
    GTEST_SKIP() << "No readable touchpad under /dev/input (absent, or no access): the evdev "
                    "reader was tried only on recorded events";
  }
  std::atomic<int> frames = 0;
  touchpads.registerContactFrameCallback(
      devices.front(), [&](const std::byte*, int count, size_t length) {
        // Each frame's byte length must be a whole number of ContactRecords, count of them.
        EXPECT_EQ(length, count * sizeof(platform::ContactRecord));
        ++frames;
      });
  touchpads.startDevice(devices.front());
  // The callback is removed before the device is stopped. No frame count is asserted.
  touchpads.unregisterContactFrameCallback(devices.front());
  touchpads.stopDevice(devices.front());
}

}  // namespace

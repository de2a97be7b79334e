/*
 * Tests EvdevKeyReader. It lists event* nodes in an input folder, follows the folder as nodes come
 * and go, and decodes each node's input_event stream. It reports the chosen key's transitions and
 * the device count on the main loop. Most tests stand named pipes for devices: FakeEventNode
 * writes them, and they are opened through RecordedEventSource. One test reads a uinput keyboard
 * from /dev/input.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "Platform/Input/EvdevKeyReader.h"
#include "Platform/Input/KeyEventDecoder.h"
#include "Platform/Input/KeyEventSource.h"
#include "Tests/Support/App/ManualLoopFixture.h"
#include "Tests/Support/TemporaryDirectory.h"

namespace {

using platform::KeyTransition;
using Transitions = std::vector<KeyTransition>;

// Builds one kernel event record with its time left zero; only type, code and value matter to the
// decoder.
input_event record(unsigned short type, unsigned short code, int value) {
  input_event event{};
  event.type = type;
  event.code = code;
  event.value = value;
  return event;
}

// What a keyboard sends while F20 is pressed, held into auto-repeat and released, with other
// keys typed in between.
std::vector<input_event> recordedStream() {
  // Here F20 gives down, repeat and up. The scan code, the A and B records and the SYN reports in
  // between must all be skipped.
  return {record(EV_MSC, MSC_SCAN, 0x70004),
          record(EV_KEY, KEY_A, 1),
          record(EV_SYN, 0, 0),
          record(EV_KEY, KEY_F20, 1),
          record(EV_SYN, 0, 0),
          record(EV_KEY, KEY_A, 0),
          record(EV_SYN, 0, 0),
          record(EV_KEY, KEY_F20, 2),
          record(EV_SYN, 0, 0),
          record(EV_KEY, KEY_B, 2),
          record(EV_KEY, KEY_F20, 0),
          record(EV_SYN, 0, 0)};
}

void writeAll(int fd, const void* data, size_t size) {
  ASSERT_EQ(::write(fd, data, size), static_cast<ssize_t>(size));
}

// A named pipe in the device folder stands for a keyboard's event node: the reader follows the
// folder and reads the pipe through the same decoding as a device.
class FakeEventNode {
 public:
  FakeEventNode(const std::filesystem::path& path) : path_(path) {
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    writer_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);  // keeps the pipe open for the reader
    EXPECT_GE(writer_, 0);
  }
  // Closing the only writer ends the pipe's stream, which the device-count test treats as a
  // keyboard going away.
  ~FakeEventNode() { ::close(writer_); }
  void send(const std::vector<input_event>& events) {
    writeAll(writer_, events.data(), events.size() * sizeof(input_event));
  }
  void sendBytes(const void* data, size_t size) { writeAll(writer_, data, size); }
  // Removes only the node. The writer stays open, so bytes can still be written to a pipe the
  // reader should no longer read.
  void unlink() { std::filesystem::remove(path_); }

 private:
  std::filesystem::path path_;
  int writer_ = -1;
};

class EvdevKeyReaderTest : public testsupport::ManualLoopTest {
 protected:
  // Points the reader at a test folder and opens each node as a recorded stream of input_event
  // records instead of a device.
  platform::EvdevKeyReader::Options pipesIn(const std::filesystem::path& folder) {
    return {.folder = folder, .open = [](const std::filesystem::path& node) {
              return std::unique_ptr<platform::KeyEventSource>(
                  platform::RecordedEventSource::open(node));
            }};
  }
  // Runs the loop until at least count transitions have been seen, and gives false after ten
  // seconds.
  bool waitFor(size_t count) {
    return loop.runUntil([&] { return seen.size() >= count; }, std::chrono::seconds(10));
  }

  platform::InputPoller poller;
  testsupport::TemporaryDirectory folder{"murmel-input"};
  Transitions seen;
  std::function<void(KeyTransition)> remember = [this](KeyTransition t) {
    // Each transition must arrive on the loop's main thread.
    EXPECT_TRUE(loop.isMainThread());
    seen.push_back(t);
  };
};

TEST_F(EvdevKeyReaderTest, RecordedStreamGivesDownRepeatUpWhateverHowTheBytesArrive) {
  FakeEventNode keyboard(folder.path() / "event3");
  platform::EvdevKeyReader reader(loop, poller, {.code = KEY_F20, .name = "KEY_F20"},
                                  pipesIn(folder.path()));
  auto status = reader.start({.onKey = remember});
  // One node exists when start() runs, and hotplug reports that the folder itself is being
  // followed.
  EXPECT_EQ(status.devices, 1u);
  EXPECT_TRUE(status.hotplug);

  auto events = recordedStream();
  const auto* bytes = reinterpret_cast<const unsigned char*>(events.data());
  size_t size = events.size() * sizeof(input_event);
  // Ten bytes are less than one record, so the reader must keep the partial record until the rest
  // arrives rather than drop or misread it.
  keyboard.sendBytes(bytes, 10);  // a record cut in two
  keyboard.sendBytes(bytes + 10, size - 10);
  ASSERT_TRUE(waitFor(3));
  EXPECT_EQ(seen, (Transitions{KeyTransition::down, KeyTransition::repeat, KeyTransition::up}));
}

TEST_F(EvdevKeyReaderTest, FollowsKeyboardsThatComeAndGo) {
  FakeEventNode first(folder.path() / "event0");
  FakeEventNode notAnEventNode(folder.path() / "mouse0");
  platform::EvdevKeyReader reader(loop, poller, {.code = KEY_F20, .name = "KEY_F20"},
                                  pipesIn(folder.path()));
  // mouse0 also exists before start(), yet only event0 is counted: only event* names are opened.
  EXPECT_EQ(reader.start({.onKey = remember}).devices, 1u);
  // This press goes to a node that is never read; if it were read, it would show up as an extra
  // down below.
  notAnEventNode.send({record(EV_KEY, KEY_F20, 1)});

  // Created after start(), so it is found only by following the folder.
  FakeEventNode plugged(folder.path() / "event7");
  plugged.send({record(EV_KEY, KEY_F20, 1), record(EV_SYN, 0, 0)});
  ASSERT_TRUE(waitFor(1));
  first.send({record(EV_KEY, KEY_F20, 0), record(EV_SYN, 0, 0)});
  ASSERT_TRUE(waitFor(2));
  EXPECT_EQ(seen, (Transitions{KeyTransition::down, KeyTransition::up}));

  // Unplugged: its node goes, and what is still in its pipe is never read. A marker from a
  // keyboard plugged in after the removal shows that the removal has been followed.
  first.unlink();
  FakeEventNode later(folder.path() / "event8");
  later.send({record(EV_KEY, KEY_F20, 1)});
  ASSERT_TRUE(waitFor(3));
  // If first's press were still read, it would arrive before later's release and make the fourth
  // transition a down.
  first.send({record(EV_KEY, KEY_F20, 1)});
  later.send({record(EV_KEY, KEY_F20, 0)});
  ASSERT_TRUE(waitFor(4));
  EXPECT_EQ(seen, (Transitions{KeyTransition::down, KeyTransition::up, KeyTransition::down,
                               KeyTransition::up}));

  reader.stop();
  later.send({record(EV_KEY, KEY_F20, 1)});
  // After stop(), this press must not reach remember, even once the loop has run.
  loop.runPosted();
  EXPECT_EQ(seen.size(), 4u);
}

// The number of keyboards with the key, each time it changes: the windows say when there is none.
TEST_F(EvdevKeyReaderTest, AnnouncesHowManyKeyboardsHaveTheKeyAsTheyComeAndGo) {
  std::vector<size_t> counts;
  platform::EvdevKeyReader reader(loop, poller, {.code = KEY_F20, .name = "KEY_F20"},
                                  pipesIn(folder.path()));
  // The folder starts empty, so start() reports no devices. Each change after that is announced on
  // the main thread with the new count.
  auto status = reader.start({.onKey = remember, .onDevicesChanged = [&](size_t devices) {
                                EXPECT_TRUE(loop.isMainThread());
                                counts.push_back(devices);
                              }});
  EXPECT_EQ(status.devices, 0u);
  // Waits for the whole list, so an extra or missing announcement makes the wait time out.
  auto waitForCounts = [&](std::vector<size_t> expected) {
    return loop.runUntil([&] { return counts == expected; }, std::chrono::seconds(10));
  };

  // Held by pointer so it can be destroyed at a chosen moment, which closes its writer.
  auto first = std::make_unique<FakeEventNode>(folder.path() / "event0");
  ASSERT_TRUE(waitForCounts({1}));
  FakeEventNode notAKeyboard(folder.path() / "mouse0");
  FakeEventNode second(folder.path() / "event1");
  // mouse0 adds no announcement; the list grows from 1 to 2 only because of event1.
  ASSERT_TRUE(waitForCounts({1, 2}));
  second.unlink();  // unplugged: its node goes
  ASSERT_TRUE(waitForCounts({1, 2, 1}));
  first.reset();  // its stream ends, though its node stays
  ASSERT_TRUE(waitForCounts({1, 2, 1, 0}));

  reader.stop();
  // A node made after stop() must not change the counts.
  FakeEventNode afterStop(folder.path() / "event2");
  loop.runPosted();
  EXPECT_EQ(counts, (std::vector<size_t>{1, 2, 1, 0}));
}

TEST_F(EvdevKeyReaderTest, WithoutTheFolderNothingRuns) {
  platform::EvdevKeyReader reader(loop, poller, {.code = KEY_F20, .name = "KEY_F20"},
                                  pipesIn(folder.path() / "missing"));
  auto status = reader.start({.onKey = remember});
  EXPECT_EQ(status.devices, 0u);
  EXPECT_FALSE(status.hotplug);
}

TEST_F(EvdevKeyReaderTest, EmptyFolderIsFollowedForKeyboardsToCome) {
  platform::EvdevKeyReader reader(loop, poller, {.code = KEY_F20, .name = "KEY_F20"},
                                  pipesIn(folder.path()));
  auto status = reader.start({.onKey = remember});
  EXPECT_EQ(status.devices, 0u);
  // An empty but existing folder is still followed, so a node made later is opened and its press
  // arrives.
  EXPECT_TRUE(status.hotplug);
  FakeEventNode plugged(folder.path() / "event1");
  plugged.send({record(EV_KEY, KEY_F20, 1)});
  ASSERT_TRUE(waitFor(1));
}

// A real keyboard: a virtual one made through uinput, read from its node in /dev/input with
// libevdev. Machines without uinput (containers, small virtual machines) cannot make one.
TEST_F(EvdevKeyReaderTest, ReadsAVirtualKeyboardThroughLibevdev) {
  if (!std::filesystem::exists("/dev/uinput")) {
    GTEST_SKIP() << "no /dev/uinput here: no virtual keyboard can be made, so reading a real "
                    "input device is not tried (the recorded-stream tests cover the decoding)";
  }
  // The virtual keyboard reports only F20 and A, enough to tell the chosen key from another.
  libevdev* description = libevdev_new();
  libevdev_set_name(description, "murmel test keyboard");
  libevdev_enable_event_type(description, EV_KEY);
  libevdev_enable_event_code(description, EV_KEY, KEY_F20, nullptr);
  libevdev_enable_event_code(description, EV_KEY, KEY_A, nullptr);
  libevdev_uinput* keyboard = nullptr;
  int made =
      libevdev_uinput_create_from_device(description, LIBEVDEV_UINPUT_OPEN_MANAGED, &keyboard);
  libevdev_free(description);
  // A negative return is a negated errno; the test is skipped rather than failed.
  if (made < 0) GTEST_SKIP() << "uinput refused a virtual keyboard (error " << -made << ")";

  // devtmpfs makes the node as the device is made, so the reader's first listing finds it.
  platform::EvdevKeyReader reader(loop, poller, {.code = KEY_F20, .name = "KEY_F20"});
  auto status = reader.start({.onKey = remember});
  EXPECT_GE(status.devices, 1u) << libevdev_uinput_get_devnode(keyboard);
  // A press and release of A surround the F20 press, and each event is followed by a SYN_REPORT,
  // so only F20 down and up should arrive.
  for (auto [code, value] : {std::pair{KEY_A, 1}, {KEY_F20, 1}, {KEY_A, 0}, {KEY_F20, 0}}) {
    libevdev_uinput_write_event(keyboard, EV_KEY, code, value);
    libevdev_uinput_write_event(keyboard, EV_SYN, SYN_REPORT, 0);
  }
  // The reader is stopped and the keyboard destroyed before any assertion, so a failed wait cannot
  // return early and leave the virtual device behind.
  bool arrived = waitFor(2);
  reader.stop();
  libevdev_uinput_destroy(keyboard);
  ASSERT_TRUE(arrived);
  EXPECT_EQ(seen, (Transitions{KeyTransition::down, KeyTransition::up}));
}

// openKeyboardReporting() gives null both for a plain empty file named like an event node and for
// a path that does not exist.
TEST(KeyboardDeviceTest, NodesThatAreNoInputDevicesAreNotOpened) {
  testsupport::TemporaryDirectory folder{"murmel-input"};
  std::filesystem::path file = folder.path() / "event0";
  ::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0600));
  EXPECT_EQ(platform::openKeyboardReporting(file, KEY_F20), nullptr);
  EXPECT_EQ(platform::openKeyboardReporting(folder.path() / "absent", KEY_F20), nullptr);
}

}  // namespace

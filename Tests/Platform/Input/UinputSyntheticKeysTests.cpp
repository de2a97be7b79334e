/*
 * Checks UinputSyntheticKeys, which writes key events through a UinputDevice, by swapping in a
 * device that records each written (type, code, value) with the loop time. paste runs
 * KeyEventPoster on the manual loop with a fresh keys object per call and returns just the written
 * events, so each test compares whole sequences for a shortcut or a seat keymap. The last tests
 * use LibevdevUinputDevice: creating it on a missing node gives an error text, and where
 * /dev/uinput is writable, events written are read back from the new device's event node.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libevdev/libevdev.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <tuple>
#include <variant>
#include <vector>

#include "Platform/Input/KeyEventPoster.h"
#include "Platform/Input/LibevdevUinputDevice.h"
#include "Platform/Input/UinputSyntheticKeys.h"
#include "Platform/Input/XkbKeymap.h"
#include "Tests/Support/App/CapturedConsole.h"
#include "Tests/Support/App/ManualLoopFixture.h"

namespace {

// (type, code, value)
using Event = std::tuple<unsigned, unsigned, int>;

// The kernel's side of a uinput keyboard, written down with the loop's time of each event.
class RecordingUinputDevice final : public platform::UinputDevice {
 public:
  // Holds references to the fixture's loop and events vector, which outlive every device that
  // paste makes.
  RecordingUinputDevice(platform::MainLoop& loop, std::vector<std::pair<Event, double>>& events)
      : loop_(loop), events_(events) {}
  bool write(unsigned type, unsigned code, int value) override {
    // The time is the loop's at the moment of writing, so a key change and its report written
    // together share a time.
    events_.push_back({{type, code, value}, loop_.now()});
    return true;
  }

 private:
  platform::MainLoop& loop_;
  std::vector<std::pair<Event, double>>& events_;
};

// What a keyboard sends for Ctrl+V: each key change followed by a report.
std::vector<Event> ctrlV(unsigned v) {
  return {{EV_KEY, KEY_LEFTCTRL, 1}, {EV_SYN, SYN_REPORT, 0}, {EV_KEY, v, 1},
          {EV_SYN, SYN_REPORT, 0},   {EV_KEY, v, 0},          {EV_SYN, SYN_REPORT, 0},
          {EV_KEY, KEY_LEFTCTRL, 0}, {EV_SYN, SYN_REPORT, 0}};
}

class UinputSyntheticKeysTest : public testsupport::ManualLoopTest {
 protected:
  // A fresh keys object per call, and events cleared first, so the returned list holds only this
  // paste's writes.
  std::vector<Event> paste(platform::UinputSyntheticKeys::SeatKeymap seatKeymap,
                           platform::PasteShortcut shortcut = platform::PasteShortcut::ctrlV) {
    events.clear();
    platform::UinputSyntheticKeys keys(std::make_unique<RecordingUinputDevice>(loop, events),
                                       std::move(seatKeymap));
    platform::KeyEventPoster poster(keys, loop);
    auto pasted = poster.postPaste(shortcut);
    // One second of loop time is more than any sequence here needs; the longest ends at 0.1 s.
    loop.advance(1);
    EXPECT_TRUE(pasted.isDone() && pasted.await_resume());
    std::vector<Event> written;
    // Times are left out of the result; tests that check them read events directly.
    for (const auto& [event, time] : events) written.push_back(event);
    return written;
  }

  testsupport::CapturedConsole console;
  std::vector<std::pair<Event, double>> events;
};

TEST_F(UinputSyntheticKeysTest, WritesCtrlVAsAKeyboardDoesTwentyMillisecondsApart) {
  EXPECT_EQ(paste({}), ctrlV(KEY_V));
  // Each key change and its report go out together, 0.02 s after the one before.
  const double times[] = {0, 0, 0.02, 0.02, 0.04, 0.04, 0.06, 0.06};
  ASSERT_EQ(events.size(), 8u);
  for (size_t i = 0; i < events.size(); ++i) EXPECT_NEAR(events[i].second, times[i], 1e-9) << i;
}

TEST_F(UinputSyntheticKeysTest, PressesTheKeyThatTypesVInTheSeatsLayout) {
  // The "us" layout with the "dvorak" variant, whose keymap text the seat callback below hands
  // over.
  auto dvorak = platform::XkbKeymap::fromNames("us", "dvorak");
  ASSERT_TRUE(dvorak);
  // In that layout the test expects the key the kernel calls KEY_DOT to be pressed for v instead
  // of KEY_V.
  EXPECT_EQ(paste([&] { return std::optional<std::string>(dvorak->text()); }), ctrlV(KEY_DOT));
  // A seat that tells no keymap: the default layout's key.
  EXPECT_EQ(paste([] { return std::optional<std::string>(); }), ctrlV(KEY_V));
}

TEST_F(UinputSyntheticKeysTest, WritesATerminalsPasteKeysAsAKeyboardDoes) {
  const std::vector<Event> ctrlShiftV{
      {EV_KEY, KEY_LEFTCTRL, 1}, {EV_SYN, SYN_REPORT, 0},   {EV_KEY, KEY_LEFTSHIFT, 1},
      {EV_SYN, SYN_REPORT, 0},   {EV_KEY, KEY_V, 1},        {EV_SYN, SYN_REPORT, 0},
      {EV_KEY, KEY_V, 0},        {EV_SYN, SYN_REPORT, 0},   {EV_KEY, KEY_LEFTSHIFT, 0},
      {EV_SYN, SYN_REPORT, 0},   {EV_KEY, KEY_LEFTCTRL, 0}, {EV_SYN, SYN_REPORT, 0}};
  EXPECT_EQ(paste({}, platform::PasteShortcut::ctrlShiftV), ctrlShiftV);
  const std::vector<Event> shiftInsert{{EV_KEY, KEY_LEFTSHIFT, 1}, {EV_SYN, SYN_REPORT, 0},
                                       {EV_KEY, KEY_INSERT, 1},    {EV_SYN, SYN_REPORT, 0},
                                       {EV_KEY, KEY_INSERT, 0},    {EV_SYN, SYN_REPORT, 0},
                                       {EV_KEY, KEY_LEFTSHIFT, 0}, {EV_SYN, SYN_REPORT, 0}};
  EXPECT_EQ(paste({}, platform::PasteShortcut::shiftInsert), shiftInsert);
}

TEST_F(UinputSyntheticKeysTest, WithoutADeviceNoEventCanBeMade) {
  // With no device, no key event can be created.
  platform::UinputSyntheticKeys keys(nullptr, {});
  EXPECT_EQ(keys.createEvent(platform::SyntheticKey::control, true), std::nullopt);
}

TEST(LibevdevUinputDeviceTest, AMissingNodeSaysWhy) {
  auto made = platform::LibevdevUinputDevice::create("/nonexistent/uinput");
  ASSERT_TRUE(std::holds_alternative<std::string>(made));
  // The error text is the path, a colon and the system's description of the failure.
  EXPECT_EQ(std::get<std::string>(made), "/nonexistent/uinput: No such file or directory");
}

// The kernel's own uinput: the device's event node gives back what was written.
TEST(LibevdevUinputDeviceTest, TheKernelPassesCtrlVOnLikeAKeyboards) {
  if (::access("/dev/uinput", W_OK) != 0) {
    GTEST_SKIP() << "no writable /dev/uinput on this machine (the kernel has no uinput, or this "
                    "user may not write it)";
  }
  auto made = platform::LibevdevUinputDevice::create();
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<platform::LibevdevUinputDevice>>(made))
      << std::get<std::string>(made);
  auto device = std::get<std::unique_ptr<platform::LibevdevUinputDevice>>(std::move(made));
  // Non-blocking, so reading with no event waiting returns at once and the loop below sleeps and
  // retries.
  int fd = ::open(device->eventNode().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0) << device->eventNode();
  libevdev* reader = nullptr;
  ASSERT_EQ(libevdev_new_from_fd(fd, &reader), 0);
  EXPECT_STREQ(libevdev_get_name(reader), platform::LibevdevUinputDevice::deviceName);

  for (const auto& [type, code, value] : ctrlV(KEY_V))
    ASSERT_TRUE(device->write(type, code, value));
  std::vector<Event> read;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Reads until the eight Ctrl+V events have come back or five seconds have passed.
  while (read.size() < 8 && std::chrono::steady_clock::now() < deadline) {
    input_event event{};
    // A return of 0 delivers one event; any other return is treated as nothing yet.
    if (libevdev_next_event(reader, LIBEVDEV_READ_FLAG_NORMAL, &event) == 0) {
      read.push_back({event.type, event.code, event.value});
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  EXPECT_EQ(read, ctrlV(KEY_V));
  // The reader is freed before the descriptor it reads from is closed.
  libevdev_free(reader);
  ::close(fd);
}

}  // namespace

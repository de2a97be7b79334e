/*
 * Feeds MultitouchDecoder recordings built from input_event records and checks the frames it hands
 * on, with positions scaled to 0..1 across the pad's ranges. Small helpers build single events,
 * record packs them as the kernel writes them, and decode unpacks them one by one and collects a
 * frame each time feed says one is ready. Other tests classify fake libevdev devices with
 * describeTouchpad and start a decoder from a device's current slot state with loadState.
 */
#include <gtest/gtest.h>
#include <libevdev/libevdev.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "Platform/Input/MultitouchDecoder.h"

namespace {

using platform::ContactRecord;
using platform::MultitouchDecoder;
using platform::TouchpadDescription;

input_event ev(unsigned short type, unsigned short code, int value) {
  input_event event{};
  event.type = type;
  event.code = code;
  event.value = value;
  return event;
}
input_event syn() {
  return ev(EV_SYN, SYN_REPORT, 0);
}
input_event slot(int index) {
  return ev(EV_ABS, ABS_MT_SLOT, index);
}
input_event tracking(int id) {
  return ev(EV_ABS, ABS_MT_TRACKING_ID, id);
}
input_event posX(int x) {
  return ev(EV_ABS, ABS_MT_POSITION_X, x);
}
input_event posY(int y) {
  return ev(EV_ABS, ABS_MT_POSITION_Y, y);
}
input_event key(unsigned short code, int value) {
  return ev(EV_KEY, code, value);
}

// A recording as the kernel writes it: whole `struct input_event` records back to back.
std::vector<std::byte> record(const std::vector<input_event>& events) {
  // One whole record per event; an empty list gives an empty recording.
  std::vector<std::byte> bytes(events.size() * sizeof(input_event));
  std::memcpy(bytes.data(), events.data(), bytes.size());
  return bytes;
}

struct Contact {
  int id;
  float x;
  float y;
  friend bool operator==(const Contact& a, const Contact& b) {
    // Coordinates compare within 1e-6 because scaled floats need not equal the literals exactly.
    return a.id == b.id && std::abs(a.x - b.x) < 1e-6f && std::abs(a.y - b.y) < 1e-6f;
  }
  friend std::ostream& operator<<(std::ostream& out, const Contact& c) {
    return out << "{" << c.id << ", " << c.x << ", " << c.y << "}";
  }
};
using Frame = std::vector<Contact>;

// Decodes a recording event by event; returns the frames handed on.
std::vector<Frame> decode(MultitouchDecoder& decoder, const std::vector<std::byte>& recording) {
  std::vector<Frame> frames;
  // A trailing partial record is never read: the loop stops once a whole one no longer fits.
  for (size_t offset = 0; offset + sizeof(input_event) <= recording.size();
       offset += sizeof(input_event)) {
    input_event event;
    std::memcpy(&event, recording.data() + offset, sizeof event);
    // Only events for which feed returns true produce a frame here; the rest just update the
    // decoder.
    if (!decoder.feed(event)) continue;
    Frame frame;
    for (const ContactRecord& contact : decoder.frame()) {
      EXPECT_EQ(contact.state, ContactRecord::touching);
      frame.push_back({contact.identifier, contact.x, contact.y});
    }
    frames.push_back(frame);
  }
  return frames;
}

// A pad of 1000 x 500 units starting at 0 / 100.
const TouchpadDescription fiveSlotPad{
    .slotCount = 5, .xMinimum = 0, .xMaximum = 1000, .yMinimum = 100, .yMaximum = 600};

TEST(MultitouchDecoderTest, FourFingersTouchMoveAndLift) {
  MultitouchDecoder decoder(fiveSlotPad);
  std::vector<input_event> events = {
      // four fingers land in one frame
      slot(0), tracking(40), posX(100), posY(200), slot(1), tracking(41), posX(300), posY(200),
      slot(2), tracking(42), posX(500), posY(350), slot(3), tracking(43), posX(700), posY(600),
      key(BTN_TOUCH, 1), key(BTN_TOOL_QUADTAP, 1), syn(),
      // the third moves right
      slot(2), posX(750), syn(),
      // two lift, then the rest
      slot(0), tracking(-1), slot(3), tracking(-1), key(BTN_TOOL_QUADTAP, 0),
      key(BTN_TOOL_DOUBLETAP, 1), syn(), slot(1), tracking(-1), slot(2), tracking(-1),
      key(BTN_TOOL_DOUBLETAP, 0), key(BTN_TOUCH, 0), syn(),
      // nothing on the pad: no further empty frames
      syn(), key(BTN_LEFT, 1), syn()};
  std::vector<Frame> frames = decode(decoder, record(events));
  ASSERT_EQ(frames.size(), 4u);
  // Scaled against x 0..1000 and y 100..600: posY(200) gives (200 - 100) / 500 = 0.2 and posY(600)
  // gives 1.0; contact identifiers are the slot numbers 0..3, not the tracking ids 40..43.
  EXPECT_EQ(frames[0], (Frame{{0, 0.1f, 0.2f}, {1, 0.3f, 0.2f}, {2, 0.5f, 0.5f}, {3, 0.7f, 1.0f}}));
  EXPECT_EQ(frames[1][2], (Contact{2, 0.75f, 0.5f}));
  EXPECT_EQ(frames[2], (Frame{{1, 0.3f, 0.2f}, {2, 0.75f, 0.5f}}));
  // After the last lift one empty frame tells that the pad is clear; the reports after it,
  // including the one with BTN_LEFT, give none.
  EXPECT_EQ(frames[3], Frame{});
}

TEST(MultitouchDecoderTest, PadWithTwoSlotsCountsTheFingersItDoesNotTrack) {
  TouchpadDescription twoSlots{
      .slotCount = 2, .xMinimum = 0, .xMaximum = 100, .yMinimum = 0, .yMaximum = 100};
  MultitouchDecoder decoder(twoSlots);
  std::vector<input_event> events = {
      slot(0), tracking(7), posX(20), posY(40), slot(1), tracking(8), posX(60), posY(80),
      key(BTN_TOOL_DOUBLETAP, 1), syn(),
      // two more fingers: only the tool key tells
      key(BTN_TOOL_DOUBLETAP, 0), key(BTN_TOOL_QUADTAP, 1), syn(), key(BTN_TOOL_QUADTAP, 0),
      key(BTN_TOOL_QUINTTAP, 1), syn(),
      // down to three, and one of the tracked fingers lifts: the tracked one counts alone
      key(BTN_TOOL_QUINTTAP, 0), key(BTN_TOOL_TRIPLETAP, 1), slot(1), tracking(-1), syn()};
  std::vector<Frame> frames = decode(decoder, record(events));
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0], (Frame{{0, 0.2f, 0.4f}, {1, 0.6f, 0.8f}}));
  // The two fingers only the quad-tap tool tells of get identifiers 2 and 3 and sit at the mean of
  // the tracked ones: x (20 + 60) / 2 = 40 gives 0.4, y (40 + 80) / 2 = 60 gives 0.6.
  EXPECT_EQ(frames[1], (Frame{{0, 0.2f, 0.4f}, {1, 0.6f, 0.8f}, {2, 0.4f, 0.6f}, {3, 0.4f, 0.6f}}));
  EXPECT_EQ(frames[2].size(), 5u);
  EXPECT_EQ(frames[2][4], (Contact{4, 0.4f, 0.6f}));
  // Triple-tap with one tracked finger left still yields just that finger, slot 0, with no extra
  // fingers added.
  EXPECT_EQ(frames[3], (Frame{{0, 0.2f, 0.4f}}));
}

TEST(MultitouchDecoderTest, EventsUpToTheReportAfterADropAreDiscarded) {
  MultitouchDecoder decoder(fiveSlotPad);
  std::vector<input_event> events = {
      slot(0), tracking(1), posX(500), posY(350), syn(),   ev(EV_SYN, SYN_DROPPED, 0),
      slot(1), tracking(2), posX(0),   syn(),     slot(0), posX(1000),
      syn()};
  std::vector<Frame> frames = decode(decoder, record(events));
  // The first report gives a frame; after SYN_DROPPED the events through the next report are
  // dropped, so tracking id 2 in slot 1 never appears.
  ASSERT_EQ(frames.size(), 2u);
  // The last report moves slot 0 to x 1000, giving 1.0, while its y stays at (350 - 100) / 500 =
  // 0.5.
  EXPECT_EQ(frames[1], (Frame{{0, 1.0f, 0.5f}}));
}

TEST(MultitouchDecoderTest, OutOfRangeSlotsAndPositionsAreContained) {
  TouchpadDescription flat{
      .slotCount = 2, .xMinimum = 0, .xMaximum = 0, .yMinimum = 0, .yMaximum = 10};
  MultitouchDecoder decoder(flat);
  std::vector<input_event> events = {slot(5), tracking(1), posX(3), slot(-1),  tracking(2),
                                     slot(1), tracking(3), posX(7), posY(-40), syn()};
  std::vector<Frame> frames = decode(decoder, record(events));
  ASSERT_EQ(frames.size(), 1u);
  // Events while slot 5 or -1 is selected land nowhere, so only slot 1 shows; the zero-width x
  // range maps 7 to 0.5 and y -40 is clamped to 0.
  EXPECT_EQ(frames[0], (Frame{{1, 0.5f, 0.0f}}));
}

struct EvdevDeleter {
  void operator()(libevdev* device) const { libevdev_free(device); }
};
using Evdev = std::unique_ptr<libevdev, EvdevDeleter>;

// Builds an in-memory libevdev device with position axes 0..1200 and, only as asked, the finger
// tool keys, a slot axis 0..1 and the direct-input property.
Evdev fakeDevice(bool touchpad, bool direct, bool slots) {
  Evdev device(libevdev_new());
  input_absinfo range{
      .value = 0, .minimum = 0, .maximum = 1200, .fuzz = 0, .flat = 0, .resolution = 12};
  input_absinfo slotRange{
      .value = 0, .minimum = 0, .maximum = 1, .fuzz = 0, .flat = 0, .resolution = 0};
  input_absinfo ids{
      .value = 0, .minimum = 0, .maximum = 65535, .fuzz = 0, .flat = 0, .resolution = 0};
  libevdev_enable_event_code(device.get(), EV_ABS, ABS_MT_POSITION_X, &range);
  libevdev_enable_event_code(device.get(), EV_ABS, ABS_MT_POSITION_Y, &range);
  libevdev_enable_event_code(device.get(), EV_ABS, ABS_MT_TRACKING_ID, &ids);
  if (slots) libevdev_enable_event_code(device.get(), EV_ABS, ABS_MT_SLOT, &slotRange);
  if (touchpad) {
    for (unsigned int code : {BTN_TOOL_FINGER, BTN_TOOL_DOUBLETAP, BTN_TOOL_QUADTAP}) {
      libevdev_enable_event_code(device.get(), EV_KEY, code, nullptr);
    }
  }
  if (direct) libevdev_enable_property(device.get(), INPUT_PROP_DIRECT);
  return device;
}

TEST(TouchpadDescriptionTest, OnlyTrackedPointerPadsAreTouchpads) {
  struct Case {
    const char* name;
    bool touchpad, direct, slots, expected;
  };
  for (const Case& c :
       {Case{"touchpad", true, false, true, true}, Case{"touch screen", true, true, true, false},
        Case{"untracked (protocol A) pad", true, false, false, false},
        Case{"multitouch without finger tools", false, false, true, false}}) {
    SCOPED_TRACE(c.name);
    Evdev device = fakeDevice(c.touchpad, c.direct, c.slots);
    // A touchpad must have finger tools and slots and must not be direct, as a touch screen is.
    EXPECT_EQ(platform::describeTouchpad(device.get()).has_value(), c.expected);
  }
  auto pad = platform::describeTouchpad(fakeDevice(true, false, true).get());
  ASSERT_TRUE(pad);
  // The slot axis 0..1 gives two slots.
  EXPECT_EQ(pad->slotCount, 2);
  EXPECT_EQ(pad->xMaximum, 1200);
}

TEST(MultitouchDecoderTest, StartsFromTheStateTheDeviceIsIn) {
  Evdev device = fakeDevice(true, false, true);
  ASSERT_EQ(libevdev_set_slot_value(device.get(), 0, ABS_MT_TRACKING_ID, 5), 0);
  ASSERT_EQ(libevdev_set_slot_value(device.get(), 0, ABS_MT_POSITION_X, 600), 0);
  ASSERT_EQ(libevdev_set_slot_value(device.get(), 0, ABS_MT_POSITION_Y, 300), 0);
  ASSERT_EQ(libevdev_set_slot_value(device.get(), 1, ABS_MT_TRACKING_ID, 6), 0);
  ASSERT_EQ(libevdev_set_slot_value(device.get(), 1, ABS_MT_POSITION_X, 1200), 0);
  ASSERT_EQ(libevdev_set_slot_value(device.get(), 1, ABS_MT_POSITION_Y, 1200), 0);
  ASSERT_EQ(libevdev_set_event_value(device.get(), EV_KEY, BTN_TOOL_QUADTAP, 1), 0);
  MultitouchDecoder decoder(*platform::describeTouchpad(device.get()));
  // loadState takes the slots and tool key the device already reports, so the first frame holds
  // both tracked fingers and the two untracked ones.
  decoder.loadState(device.get());

  std::vector<Frame> frames = decode(decoder, record({slot(1), posX(0), syn()}));
  ASSERT_EQ(frames.size(), 1u);
  // Slot 0 at 600 / 300 gives 0.5 / 0.25; slot 1 moved to x 0 keeps y 1200, giving 1.0; the
  // quad-tap's two extra fingers sit at the mean, x 300 giving 0.25 and y 750 giving 0.625.
  EXPECT_EQ(frames[0],
            (Frame{{0, 0.5f, 0.25f}, {1, 0.0f, 1.0f}, {2, 0.25f, 0.625f}, {3, 0.25f, 0.625f}}));
}

}  // namespace

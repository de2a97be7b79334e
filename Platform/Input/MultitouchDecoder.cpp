/*
 * Decodes touchpad events into contact frames. Between reports, feed collects slot updates from
 * ABS_MT events and finger-count bits from BTN_TOOL keys. Each SYN_REPORT then turns the active
 * slots into normalised ContactRecords. Events carry only changes, so loadState must seed the
 * slots before feeding begins. After a SYN_DROPPED, every event up to and including the next
 * report is ignored.
 */
#include "Platform/Input/MultitouchDecoder.h"

#include <libevdev/libevdev.h>

#include <algorithm>
#include <iterator>
#include <utility>

namespace platform {

namespace {

struct ToolKey {
  unsigned int code;
  int fingers;
};
// Each entry's finger count doubles as its bit position in toolKeys_, so only bits 1 to 5 are ever
// used.
constexpr ToolKey toolKeys[] = {{BTN_TOOL_FINGER, 1},
                                {BTN_TOOL_DOUBLETAP, 2},
                                {BTN_TOOL_TRIPLETAP, 3},
                                {BTN_TOOL_QUADTAP, 4},
                                {BTN_TOOL_QUINTTAP, 5}};

}  // namespace

MultitouchDecoder::MultitouchDecoder(const TouchpadDescription& description)
    : description_(description), slots_(std::max(description.slotCount, 1)) {}

void MultitouchDecoder::loadState(const libevdev* device) {
  auto* evdev = const_cast<libevdev*>(device);
  for (int slot = 0; slot < static_cast<int>(slots_.size()); ++slot) {
    Slot& state = slots_[slot];
    // A negative tracking id marks a free slot.
    state.active = libevdev_get_slot_value(evdev, slot, ABS_MT_TRACKING_ID) >= 0;
    state.x = libevdev_get_slot_value(evdev, slot, ABS_MT_POSITION_X);
    state.y = libevdev_get_slot_value(evdev, slot, ABS_MT_POSITION_Y);
  }
  currentSlot_ = libevdev_get_current_slot(evdev);
  toolKeys_ = 0;
  for (const ToolKey& key : toolKeys) {
    if (libevdev_get_event_value(evdev, EV_KEY, key.code) != 0) toolKeys_ |= 1u << key.fingers;
  }
}

bool MultitouchDecoder::feed(const input_event& event) {
  if (event.type == EV_SYN && event.code == SYN_DROPPED) {
    dropping_ = true;
    return false;
  }
  if (event.type == EV_SYN && event.code == SYN_REPORT) {
    // The report that ends a dropped stretch completes no frame, since the events before it were
    // ignored.
    if (std::exchange(dropping_, false)) return false;
    return completeFrame();
  }
  if (dropping_) return false;
  if (event.type == EV_ABS) onAbsolute(event.code, event.value);
  if (event.type == EV_KEY) onKey(event.code, event.value);
  return false;
}

void MultitouchDecoder::onAbsolute(unsigned int code, int value) {
  if (code == ABS_MT_SLOT) {
    currentSlot_ = value;
    return;
  }
  // A slot number beyond the allocated slots makes its updates vanish until the next ABS_MT_SLOT.
  if (currentSlot_ < 0 || currentSlot_ >= static_cast<int>(slots_.size())) return;
  Slot& slot = slots_[currentSlot_];
  if (code == ABS_MT_TRACKING_ID) slot.active = value >= 0;
  if (code == ABS_MT_POSITION_X) slot.x = value;
  if (code == ABS_MT_POSITION_Y) slot.y = value;
}

void MultitouchDecoder::onKey(unsigned int code, int value) {
  for (const ToolKey& key : toolKeys) {
    if (key.code != code) continue;
    if (value != 0) {
      toolKeys_ |= 1u << key.fingers;
    } else {
      toolKeys_ &= ~(1u << key.fingers);
    }
  }
}

int MultitouchDecoder::countedFingers() const {
  int fingers = 0;
  for (const ToolKey& key : toolKeys) {
    // The highest set count wins: with bits 1 and 3 set, the result is 3.
    if (toolKeys_ & (1u << key.fingers)) fingers = key.fingers;
  }
  return fingers;
}

float MultitouchDecoder::normalised(int value, int minimum, int maximum) const {
  // A degenerate axis range puts every contact at the centre.
  if (maximum <= minimum) return 0.5f;
  // For example, 1500 on a 0..3000 axis gives 0.5; a value outside the range is clamped to 0 or 1.
  float position = static_cast<float>(value - minimum) / static_cast<float>(maximum - minimum);
  return std::clamp(position, 0.0f, 1.0f);
}

bool MultitouchDecoder::completeFrame() {
  frame_.clear();
  float sumX = 0, sumY = 0;
  for (int index = 0; index < static_cast<int>(slots_.size()); ++index) {
    const Slot& slot = slots_[index];
    if (!slot.active) continue;
    ContactRecord record;
    record.identifier = index;
    record.state = ContactRecord::touching;
    record.x = normalised(slot.x, description_.xMinimum, description_.xMaximum);
    record.y = normalised(slot.y, description_.yMinimum, description_.yMaximum);
    sumX += record.x;
    sumY += record.y;
    frame_.push_back(record);
  }
  // Only a pad whose every slot is taken can count more fingers than it tracks.
  int tracked = static_cast<int>(frame_.size());
  // tracked equals the slot count, which is at least one, so the division below is defined.
  // Example: two slots both active with BTN_TOOL_QUADTAP down count 4 fingers. That adds two
  // records, identifiers 2 and 3, at the mean of the two tracked positions.
  if (tracked == static_cast<int>(slots_.size())) {
    for (int extra = 0; extra < countedFingers() - tracked; ++extra) {
      ContactRecord record;
      record.identifier = static_cast<int>(slots_.size()) + extra;
      record.state = ContactRecord::touching;
      record.x = sumX / static_cast<float>(tracked);
      record.y = sumY / static_cast<float>(tracked);
      frame_.push_back(record);
    }
  }
  bool hasContacts = !frame_.empty();
  // A frame is handed on if it has contacts or the previous one had. The first empty frame after a
  // touch closes the stream, and later empty frames are suppressed.
  bool handOn = hasContacts || lastFrameHadContacts_;
  lastFrameHadContacts_ = hasContacts;
  return handOn;
}

}  // namespace platform

#pragma once

#include <linux/input.h>

#include <vector>

#include "Platform/Input/MultitouchDevices.h"
#include "Platform/Input/TouchpadDescription.h"

struct libevdev;

namespace platform {

// Turns a touchpad's kernel events (multitouch protocol B) into contact frames. Each slot with a
// tracking id is one contact, identified by its slot. A pad that tracks fewer fingers than it
// counts (two slots, but BTN_TOOL_QUADTAP) gets the missing contacts added at the centre of the
// tracked ones, so that the finger count comes out right.
class MultitouchDecoder {
 public:
  explicit MultitouchDecoder(const TouchpadDescription& description);

  // Takes over the state the device is in when reading begins (libevdev reads it on opening).
  void loadState(const libevdev* device);

  // Takes one event. True when it completed a frame to hand on: every frame with contacts, and
  // the first one without after them.
  bool feed(const input_event& event);
  const std::vector<ContactRecord>& frame() const { return frame_; }
  bool lastFrameHadContacts() const { return lastFrameHadContacts_; }
  // The receiver was handed an empty frame by other means (the reading stopped).
  void markStreamEnded() { lastFrameHadContacts_ = false; }

 private:
  struct Slot {
    bool active = false;
    int x = 0;
    int y = 0;
  };

  void onAbsolute(unsigned int code, int value);
  void onKey(unsigned int code, int value);
  bool completeFrame();
  int countedFingers() const;
  float normalised(int value, int minimum, int maximum) const;

  TouchpadDescription description_;
  std::vector<Slot> slots_;
  int currentSlot_ = 0;
  unsigned int toolKeys_ = 0;  // bit n: BTN_TOOL_* for n fingers is down
  bool dropping_ = false;      // after SYN_DROPPED, until the next SYN_REPORT
  bool lastFrameHadContacts_ = false;
  std::vector<ContactRecord> frame_;
};

}  // namespace platform

#pragma once

#include <cstdint>

namespace murmel {

// One finger of a contact frame, in the pad's normalised coordinates.
struct TouchPoint {
  std::int64_t id = 0;
  float x = 0;
  float y = 0;

  friend bool operator==(const TouchPoint&, const TouchPoint&) = default;
};

}  // namespace murmel

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "Sources/Triggers/TouchPoint.h"

namespace murmel {

// Where the fields of a contact record lie, in bytes. Readers of other pads may lay their records
// out differently, so the layout is found from the first frame that shows it plainly.
struct ContactLayout {
  int stride = 80;
  int identifierOffset = 16;
  int stateOffset = 20;
  int xOffset = 32;
  int yOffset = 36;

  friend bool operator==(const ContactLayout&, const ContactLayout&) = default;

  // Packed into one word, so that threads can share it atomically; 0 is never a layout.
  std::uint64_t packed() const;
  static std::optional<ContactLayout> unpacked(std::uint64_t word);
};

// The layout in force until one has been detected.
inline constexpr ContactLayout defaultContactLayout{};

// Finds the layout of a frame of `count` records that takes `byteLength` bytes: the plausible
// candidate (states 1 to 7, positions in (0.001, 1.2], distinct identifiers up to 199, positions
// spread by more than 0.02) with the highest score. Reads nothing past `byteLength`. Needs at
// least two records; none when no candidate fits.
std::optional<ContactLayout> detectContactLayout(const std::byte* records, int count,
                                                 std::size_t byteLength);

// The touching fingers (states 1 to 6) of a frame, in record order; records that would reach past
// `byteLength` are not read.
std::vector<TouchPoint> decodeContacts(const std::byte* records, int count, std::size_t byteLength,
                                       const ContactLayout& layout);

}  // namespace murmel

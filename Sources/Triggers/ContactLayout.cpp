/*
 * Finds where each contact record's identifier, state and coordinates sit in raw touchpad frames.
 * It tries a grid of strides and offsets, scores those whose records all look like distinct real
 * touches, and keeps the best. A layout packs into one 64-bit word so it can be shared atomically.
 * Frames decode into touch points under a given layout, reading only records that lie wholly
 * inside the frame.
 */
#include "Sources/Triggers/ContactLayout.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace murmel {

namespace {

// memcpy reads the field at any alignment, in host byte order.
template <typename T>
T readField(const std::byte* records, int index, int stride, int offset) {
  T value;
  std::memcpy(&value, records + static_cast<std::size_t>(index) * stride + offset, sizeof value);
  return value;
}

struct Record {
  std::uint32_t identifier;
  std::int32_t state;
  float x;
  float y;
};

Record readRecord(const std::byte* records, int index, const ContactLayout& layout) {
  return {readField<std::uint32_t>(records, index, layout.stride, layout.identifierOffset),
          readField<std::int32_t>(records, index, layout.stride, layout.stateOffset),
          readField<float>(records, index, layout.stride, layout.xOffset),
          readField<float>(records, index, layout.stride, layout.yOffset)};
}

// Records 0 to count - 1 all lie inside the frame under this layout.
bool fits(const ContactLayout& layout, int count, std::size_t byteLength) {
  // Every field is four bytes wide, so the last one ends four bytes past its offset. With stride
  // 64 and y at 40, end is 44, and three records need 2*64+44 = 172 bytes.
  if (count <= 0) return true;
  int end =
      std::max({layout.identifierOffset, layout.stateOffset, layout.xOffset, layout.yOffset}) + 4;
  return static_cast<std::size_t>(count - 1) * layout.stride + end <= byteLength;
}

bool plausible(const Record& record) {
  // Coordinates must lie in (0.001, 1.2], the state in 1 to 7 and the identifier at most 199; a
  // single failing record rejects the layout.
  auto inRange = [](float value) { return value > 0.001f && value <= 1.2f; };
  return record.state >= 1 && record.state <= 7 && inRange(record.x) && inRange(record.y) &&
         record.identifier <= 199;
}

// The candidate's score, or none when it is not acceptable.
std::optional<double> score(const std::byte* records, int count, const ContactLayout& layout) {
  // Two records with the same identifier also reject the layout.
  std::set<std::uint32_t> identifiers;
  float minX = 0, maxX = 0, minY = 0, maxY = 0;
  for (int i = 0; i < count; ++i) {
    Record record = readRecord(records, i, layout);
    if (!plausible(record) || !identifiers.insert(record.identifier).second) return std::nullopt;
    minX = i == 0 ? record.x : std::min(minX, record.x);
    maxX = i == 0 ? record.x : std::max(maxX, record.x);
    minY = i == 0 ? record.y : std::min(minY, record.y);
    maxY = i == 0 ? record.y : std::max(maxY, record.y);
  }
  float spreadX = maxX - minX;
  float spreadY = maxY - minY;
  // At least one axis must spread more than 0.02, so frames whose touches all sit at one point
  // score nothing.
  if (!(spreadX > 0.02f || spreadY > 0.02f)) return std::nullopt;
  // The count is the same for every candidate on a frame, so the spreads decide. Spreads 0.3 and
  // 0.1 with 3 records score 3.4.
  return static_cast<double>(spreadX) + count + static_cast<double>(spreadY);
}

}  // namespace

std::uint64_t ContactLayout::packed() const {
  // Each field keeps its low 8 bits. Bit 40 is always set, so a packed layout never equals 0,
  // which unpacked reads as no layout.
  auto byte = [](int value) { return static_cast<std::uint64_t>(value & 0xFF); };
  return 1ull << 40 | byte(stride) << 32 | byte(identifierOffset) << 24 | byte(stateOffset) << 16 |
         byte(xOffset) << 8 | byte(yOffset);
}

std::optional<ContactLayout> ContactLayout::unpacked(std::uint64_t word) {
  // 0 is the atomic's initial value and means nothing has been detected.
  if (word == 0) return std::nullopt;
  auto byte = [word](int shift) { return static_cast<int>((word >> shift) & 0xFF); };
  return ContactLayout{.stride = byte(32),
                       .identifierOffset = byte(24),
                       .stateOffset = byte(16),
                       .xOffset = byte(8),
                       .yOffset = byte(0)};
}

std::optional<ContactLayout> detectContactLayout(const std::byte* records, int count,
                                                 std::size_t byteLength) {
  if (count < 2 || records == nullptr) return std::nullopt;
  std::optional<ContactLayout> best;
  double bestScore = 0;
  // Strides run from 48 to 128 in steps of 4. The state sits right after the identifier, x lies 8
  // to 28 bytes past the state but ends at least 8 bytes before the stride, and y follows x
  // directly.
  for (int stride = 48; stride <= 128; stride += 4) {
    for (int identifier = 8; identifier <= std::min(stride - 20, 28); identifier += 4) {
      int state = identifier + 4;
      for (int x = state + 8; x <= std::min(state + 28, stride - 8); x += 4) {
        ContactLayout candidate{.stride = stride,
                                .identifierOffset = identifier,
                                .stateOffset = state,
                                .xOffset = x,
                                .yOffset = x + 4};
        if (candidate.yOffset + 4 > stride || !fits(candidate, count, byteLength)) continue;
        std::optional<double> candidateScore = score(records, count, candidate);
        // Strict greater keeps the earliest candidate among ties: the smallest stride, then
        // identifier offset, then x offset.
        if (candidateScore && (!best || *candidateScore > bestScore)) {
          best = candidate;
          bestScore = *candidateScore;
        }
      }
    }
  }
  return best;
}

std::vector<TouchPoint> decodeContacts(const std::byte* records, int count, std::size_t byteLength,
                                       const ContactLayout& layout) {
  std::vector<TouchPoint> touches;
  if (records == nullptr) return touches;
  // Stops at the first record that does not fit, since no later record fits either.
  for (int i = 0; i < count && fits(layout, i + 1, byteLength); ++i) {
    Record record = readRecord(records, i, layout);
    // Only states 1 to 6 become touches, though detection also accepts 7.
    if (record.state < 1 || record.state > 6) continue;
    touches.push_back({static_cast<std::int32_t>(record.identifier), record.x, record.y});
  }
  return touches;
}

}  // namespace murmel

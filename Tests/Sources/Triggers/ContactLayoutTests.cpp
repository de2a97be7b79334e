/*
 * Tests for finding and reading touchpad contact records in a raw frame. frameBytes writes each
 * RawContact's identifier, state, x and y as four-byte values at a ContactLayout's offsets, one
 * record per stride, and can add a scaled second position to every record. detectContactLayout is
 * then expected to name the layout those records show, or none. Other tests check that neither
 * detection nor decodeContacts reads past a cut frame, and that decoding keeps only some states
 * and sign-extends identifiers. They also check that the platform's ContactRecord array matches
 * defaultContactLayout and that a layout survives being packed into one word.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/Input/MultitouchDevices.h"
#include "Sources/Triggers/ContactLayout.h"

namespace {

using murmel::ContactLayout;
using murmel::defaultContactLayout;
using murmel::TouchPoint;

// One contact as frameBytes writes it. Each field is copied as four raw bytes, so a uint32 made
// from -5 is read back by the decoder as identifier -5.
struct RawContact {
  std::uint32_t id;
  std::int32_t state;
  float x;
  float y;
};

// A frame of records in the given layout; each record also carries `copies` (a second position at
// other offsets) when asked.
struct Copy {
  // Byte offset of the extra x inside each record; the extra y goes four bytes after it.
  int xOffset;
  // Factor applied to both coordinates of the copy: 1.0 repeats the position exactly, while 1.5
  // spreads the fingers wider.
  float scale;
};
std::vector<std::byte> frameBytes(const ContactLayout& layout,
                                  const std::vector<RawContact>& contacts,
                                  std::optional<Copy> copy = std::nullopt) {
  // Zero-filled, so any byte not covered by the four fields (or the copy) stays 0.
  std::vector<std::byte> bytes(contacts.size() * layout.stride);
  for (size_t i = 0; i < contacts.size(); ++i) {
    std::byte* record = bytes.data() + i * layout.stride;
    // Each field is a four-byte copy at its offset, so every offset plus four must fit inside the
    // stride, or the write runs into the next record or past the buffer.
    std::memcpy(record + layout.identifierOffset, &contacts[i].id, 4);
    std::memcpy(record + layout.stateOffset, &contacts[i].state, 4);
    std::memcpy(record + layout.xOffset, &contacts[i].x, 4);
    std::memcpy(record + layout.yOffset, &contacts[i].y, 4);
    if (copy) {
      // The copy is the same position scaled, for example x 0.2 becomes 0.3 at scale 1.5.
      float x = contacts[i].x * copy->scale, y = contacts[i].y * copy->scale;
      std::memcpy(record + copy->xOffset, &x, 4);
      std::memcpy(record + copy->xOffset + 4, &y, 4);
    }
  }
  return bytes;
}

// Four touching fingers (state 4) with distinct identifiers 1 to 4, spread across x from 0.2 to
// 0.65.
const std::vector<RawContact> fourFingers = {
    {1, 4, 0.2f, 0.5f}, {2, 4, 0.35f, 0.45f}, {3, 4, 0.5f, 0.44f}, {4, 4, 0.65f, 0.5f}};
// A second layout to detect: 64-byte records with the identifier at 8, the state at 12 and the
// position at 20 and 24.
const ContactLayout compact{
    .stride = 64, .identifierOffset = 8, .stateOffset = 12, .xOffset = 20, .yOffset = 24};

TEST(ContactLayoutTest, DetectsTheLayoutThatShowsPlausibleSpreadContacts) {
  struct Case {
    const char* name;
    ContactLayout layout;
    std::vector<RawContact> contacts;
    std::optional<Copy> copy;
    std::optional<ContactLayout> expected;
  };
  // Two records are enough to detect a layout, and state 7 still counts as a contact. One record
  // is rejected, and so are a repeated identifier, fingers 0.01 and 0.02 apart, identifier 200, x
  // 1.3 or state 0. In the last two cases every record also holds a copy at offset 40. At scale
  // 1.0 both readings look alike and the earlier candidate, the default, is expected. At scale 1.5
  // the layout reading x at 40 and y at 44 wins.
  const Case cases[] = {
      {"default layout", defaultContactLayout, fourFingers, std::nullopt, defaultContactLayout},
      {"compact layout", compact, fourFingers, std::nullopt, compact},
      {"two records suffice",
       compact,
       {{7, 1, 0.1f, 0.1f}, {9, 2, 0.1f, 0.9f}},
       std::nullopt,
       compact},
      {"a leaving finger (state 7) is plausible",
       compact,
       {{1, 7, 0.3f, 0.3f}, {2, 4, 0.6f, 0.3f}},
       std::nullopt,
       compact},
      {"one record shows nothing", compact, {{1, 4, 0.3f, 0.3f}}, std::nullopt, std::nullopt},
      {"repeated identifier",
       compact,
       {{1, 4, 0.2f, 0.5f}, {1, 4, 0.6f, 0.5f}},
       std::nullopt,
       std::nullopt},
      {"fingers too close together",
       compact,
       {{1, 4, 0.5f, 0.5f}, {2, 4, 0.51f, 0.52f}},
       std::nullopt,
       std::nullopt},
      {"identifier above 199",
       compact,
       {{1, 4, 0.2f, 0.5f}, {200, 4, 0.6f, 0.5f}},
       std::nullopt,
       std::nullopt},
      {"position outside the pad",
       compact,
       {{1, 4, 0.2f, 0.5f}, {2, 4, 1.3f, 0.5f}},
       std::nullopt,
       std::nullopt},
      {"state 0 is not a contact",
       compact,
       {{1, 0, 0.2f, 0.5f}, {2, 4, 0.6f, 0.5f}},
       std::nullopt,
       std::nullopt},
      {"equal scores: the earlier candidate", defaultContactLayout, fourFingers, Copy{40, 1.0f},
       defaultContactLayout},
      {"the wider spread wins", defaultContactLayout, fourFingers, Copy{40, 1.5f},
       ContactLayout{
           .stride = 80, .identifierOffset = 16, .stateOffset = 20, .xOffset = 40, .yOffset = 44}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::byte> bytes = frameBytes(c.layout, c.contacts, c.copy);
    // The length passed is exactly the record count times the layout's stride, so no slack bytes
    // follow the last record.
    EXPECT_EQ(murmel::detectContactLayout(bytes.data(), static_cast<int>(c.contacts.size()),
                                          bytes.size()),
              c.expected);
  }
}

TEST(ContactLayoutTest, NeverReadsPastTheFramesBytes) {
  std::vector<std::byte> whole = frameBytes(defaultContactLayout, fourFingers);
  // Cut inside the last record's y: an exact-size copy, so that a read past it is caught.
  size_t length = whole.size() - 41;
  // A heap block of exactly length bytes, so a read beyond it reaches memory the buffer does not
  // own.
  auto cut = std::make_unique<std::byte[]>(length);
  std::memcpy(cut.get(), whole.data(), length);
  // With the fourth record incomplete, detection finds no layout, yet decoding still returns the
  // three whole records before it.
  EXPECT_EQ(murmel::detectContactLayout(cut.get(), 4, length), std::nullopt);
  std::vector<TouchPoint> touches =
      murmel::decodeContacts(cut.get(), 4, length, defaultContactLayout);
  EXPECT_EQ(touches.size(), 3u);
  // A null frame with length 0 decodes to an empty list and shows no layout, even though a count
  // of 4 is passed.
  EXPECT_TRUE(murmel::decodeContacts(nullptr, 4, 0, defaultContactLayout).empty());
  EXPECT_EQ(murmel::detectContactLayout(nullptr, 4, 0), std::nullopt);
}

TEST(ContactLayoutTest, DecodesTouchingFingersWithSignExtendedIdentifiers) {
  std::vector<RawContact> contacts = {{1, 1, 0.1f, 0.2f},
                                      {2, 6, 0.3f, 0.4f},
                                      {3, 7, 0.5f, 0.6f},  // leaving: dropped
                                      {4, 0, 0.5f, 0.6f},
                                      {static_cast<std::uint32_t>(-5), 4, 0.7f, 0.8f}};
  std::vector<std::byte> bytes = frameBytes(compact, contacts);
  std::vector<TouchPoint> touches = murmel::decodeContacts(bytes.data(), 5, bytes.size(), compact);
  EXPECT_EQ(touches, (std::vector<TouchPoint>{{1, 0.1f, 0.2f}, {2, 0.3f, 0.4f}, {-5, 0.7f, 0.8f}}));
}

// Fills the platform's own ContactRecord like fourFingers, with identifiers 0 to 3 and y rising by
// 0.01, and reads the array as raw bytes. Detection must name defaultContactLayout, which ties
// that layout to the struct the reader fills.
TEST(ContactLayoutTest, TheTouchpadReadersRecordsShowTheDefaultLayout) {
  std::vector<platform::ContactRecord> records(4);
  for (int i = 0; i < 4; ++i) {
    records[i].identifier = i;
    records[i].state = platform::ContactRecord::touching;
    records[i].x = 0.2f + 0.15f * i;
    records[i].y = 0.5f + 0.01f * i;
  }
  auto* bytes = reinterpret_cast<const std::byte*>(records.data());
  size_t length = records.size() * sizeof(platform::ContactRecord);
  EXPECT_EQ(murmel::detectContactLayout(bytes, 4, length), defaultContactLayout);
}

// packed() folds a layout into one word and unpacked() restores it. The word 0 yields no layout,
// and the default never packs to 0, so a zero word cannot be mistaken for the default.
TEST(ContactLayoutTest, PacksIntoOneWord) {
  EXPECT_EQ(ContactLayout::unpacked(compact.packed()), compact);
  EXPECT_NE(defaultContactLayout.packed(), 0u);
  EXPECT_EQ(ContactLayout::unpacked(0), std::nullopt);
}

}  // namespace

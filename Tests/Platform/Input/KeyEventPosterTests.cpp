/*
 * Checks how KeyEventPoster turns a paste shortcut into synthetic key events, using a fake that
 * records each posted event with the loop's time and a console capture for the progress lines. The
 * manual loop moves time only when the test advances it, so the 0.02 s gaps are checked exactly
 * instead of by sleeping. postPaste returns an awaitable whose isDone and await_resume tell
 * whether every event went out. Parameterized cases make one event creation fail at a time and
 * expect the matching line with nothing posted.
 */
#include <gtest/gtest.h>

#include "Platform/Input/KeyEventPoster.h"
#include "Platform/Input/XTestSyntheticKeys.h"
#include "Tests/Support/App/CapturedConsole.h"
#include "Tests/Support/App/ManualLoopFixture.h"
#include "Tests/Support/App/RecordingSyntheticKeys.h"

namespace {

using platform::SyntheticKey;

// Members are built in declaration order after the base's loop, so keys exists before poster takes
// a reference to it.
class KeyEventPosterTest : public testsupport::ManualLoopTest {
 protected:
  testsupport::CapturedConsole console;
  testsupport::RecordingSyntheticKeys keys{loop};
  platform::KeyEventPoster poster{keys, loop};
};

TEST_F(KeyEventPosterTest, PostsFourEventsInOrderTwentyMillisecondsApart) {
  auto paste = poster.postPaste();
  // The first event goes out at once; the rest wait for the clock.
  ASSERT_EQ(keys.posted().size(), 1u);
  EXPECT_FALSE(paste.isDone());
  // The second event is due at 0.02, so at 0.019 only the first has been posted.
  loop.advance(0.019);
  EXPECT_EQ(keys.posted().size(), 1u);
  // The clock is now at 0.119, past the last event at 0.06, so the paste has finished.
  loop.advance(0.1);
  ASSERT_TRUE(paste.isDone());
  EXPECT_TRUE(paste.await_resume());

  struct Expected {
    SyntheticKey key;
    bool down;
    double time;
  };
  const Expected expected[] = {{SyntheticKey::control, true, 0.0},
                               {SyntheticKey::v, true, 0.02},
                               {SyntheticKey::v, false, 0.04},
                               {SyntheticKey::control, false, 0.06}};
  ASSERT_EQ(keys.posted().size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    // Each recorded entry pairs the event with the loop time at which it was posted.
    const auto& [event, time] = keys.posted()[i];
    EXPECT_EQ(event.key, expected[i].key) << i;
    EXPECT_EQ(event.down, expected[i].down) << i;
    EXPECT_NEAR(time, expected[i].time, 1e-9) << i;
  }
  EXPECT_EQ(console.outLines(), (std::vector<std::string>{"⌨️  Simulating Ctrl+V paste...",
                                                          "✅ Ctrl+V sequence posted (4 events)"}));
}

// Terminals paste with keys of their own: modifiers down in order, the key, modifiers up in
// reverse order, each 0.02 s after the one before.
TEST_F(KeyEventPosterTest, PostsATerminalsPasteShortcutInTheSameWay) {
  struct Case {
    platform::PasteShortcut shortcut;
    std::vector<std::pair<SyntheticKey, bool>> events;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {platform::PasteShortcut::ctrlShiftV,
       {{SyntheticKey::control, true},
        {SyntheticKey::shift, true},
        {SyntheticKey::v, true},
        {SyntheticKey::v, false},
        {SyntheticKey::shift, false},
        {SyntheticKey::control, false}},
       {"⌨️  Simulating Ctrl+Shift+V paste...", "✅ Ctrl+Shift+V sequence posted (6 events)"}},
      {platform::PasteShortcut::shiftInsert,
       {{SyntheticKey::shift, true},
        {SyntheticKey::insert, true},
        {SyntheticKey::insert, false},
        {SyntheticKey::shift, false}},
       {"⌨️  Simulating Shift+Insert paste...", "✅ Shift+Insert sequence posted (4 events)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::shortcutName(c.shortcut));
    console.clear();
    // Keys, loop and console are shared by both cases, so each case looks only at events after
    // before and measures times from start.
    const size_t before = keys.posted().size();
    const double start = loop.now();
    auto paste = poster.postPaste(c.shortcut);
    // One second covers the last event even of the six-event shortcut, which is due at 0.1 s.
    loop.advance(1);
    ASSERT_TRUE(paste.isDone());
    EXPECT_TRUE(paste.await_resume());
    ASSERT_EQ(keys.posted().size() - before, c.events.size());
    for (size_t i = 0; i < c.events.size(); ++i) {
      const auto& [event, time] = keys.posted()[before + i];
      EXPECT_EQ(std::make_pair(event.key, event.down), c.events[i]) << i;
      // Event i is due 0.02 * i after the start, e.g. the sixth (i = 5) at 0.1.
      EXPECT_NEAR(time - start, 0.02 * static_cast<double>(i), 1e-9) << i;
    }
    EXPECT_EQ(console.outLines(), c.lines);
  }
}

TEST_F(KeyEventPosterTest, AKeyOfATerminalsShortcutThatCannotBeMadeGivesItsLine) {
  // Shift comes first, yet nothing may be posted: the paste is expected to fail while making its
  // events, before any goes out.
  keys.failKey(SyntheticKey::insert);
  auto paste = poster.postPaste(platform::PasteShortcut::shiftInsert);
  ASSERT_TRUE(paste.isDone());
  EXPECT_FALSE(paste.await_resume());
  EXPECT_TRUE(keys.posted().empty());
  EXPECT_EQ(console.outLines(),
            (std::vector<std::string>{"⌨️  Simulating Shift+Insert paste...",
                                      "❌ Failed to create Insert down event"}));
}

// One parameter: name becomes the test's name, arrange sets up the fake to fail, and line is the
// second console line expected.
struct FailureCase {
  const char* name;
  std::function<void(testsupport::RecordingSyntheticKeys&)> arrange;
  const char* line;
};

class KeyEventPosterFailureTest : public KeyEventPosterTest,
                                  public ::testing::WithParamInterface<FailureCase> {};

TEST_P(KeyEventPosterFailureTest, EachCreationFailureGivesItsLineAndPostsNothing) {
  GetParam().arrange(keys);
  auto paste = poster.postPaste();
  ASSERT_TRUE(paste.isDone());  // no wait: it fails before the first post
  EXPECT_FALSE(paste.await_resume());
  // Advancing the clock shows that no delayed post follows the failure.
  loop.advance(1);
  EXPECT_TRUE(keys.posted().empty());
  EXPECT_EQ(console.outLines(),
            (std::vector<std::string>{"⌨️  Simulating Ctrl+V paste...", GetParam().line}));
}

// A missing display and a missing Control key code both fail on the first event, so they give the
// same line; failEventNumber counts from zero in posting order, so 2 is V up and 3 is Control up.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyEventPosterFailureTest,
    ::testing::Values(
        FailureCase{"noDisplay", [](auto& k) { k.failAll(true); },
                    "❌ Failed to create Control down event"},
        FailureCase{"noControlKeycode", [](auto& k) { k.failKey(SyntheticKey::control); },
                    "❌ Failed to create Control down event"},
        FailureCase{"noVKeycode", [](auto& k) { k.failKey(SyntheticKey::v); },
                    "❌ Failed to create V down event"},
        FailureCase{"vUp", [](auto& k) { k.failEventNumber(2); }, "❌ Failed to create V up event"},
        FailureCase{"controlUp", [](auto& k) { k.failEventNumber(3); },
                    "❌ Failed to create Control up event"}),
    [](const auto& info) { return std::string(info.param.name); });

// With a null display the XTest backend is expected to make no event, whatever the key or
// direction.
TEST(XTestSyntheticKeysTest, WithoutADisplayNoEventCanBeMade) {
  platform::XTestSyntheticKeys keys(nullptr);
  EXPECT_EQ(keys.createEvent(SyntheticKey::control, true), std::nullopt);
  EXPECT_EQ(keys.createEvent(SyntheticKey::v, false), std::nullopt);
}

}  // namespace

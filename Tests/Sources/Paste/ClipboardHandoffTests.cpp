/*
 * Checks ClipboardHandoff. Its constructor sets aside every clipboard format and puts the dictated
 * text in their place. expectPaste starts watching for the paste target's fetch, and
 * waitForPasteFetch resumes on that fetch or at a time limit. restore gives the saved formats back
 * only if the user copied nothing meanwhile, something was saved and it was not already given
 * back. restoreAfterFetch runs the wait and the restore as a coroutine and records the loop time
 * it resumed at.
 */
#include <gtest/gtest.h>

#include "Sources/Paste/ClipboardHandoff.h"
#include "Tests/Support/App/InMemoryClipboard.h"
#include "Tests/Support/App/ManualLoopFixture.h"

namespace {

using platform::ClipboardContents;

ClipboardContents richClipboard() {
  ClipboardContents contents;
  contents.add("text/plain", "previous text");
  contents.add("text/html", "<b>previous</b> text");
  // A binary format next to the text ones, to show that non-text data is saved and given back
  // unchanged.
  contents.add("image/png", QByteArray("\x89PNG\r\n\x1a\n-pixels-", 17));
  contents.add("text/uri-list", "file:///home/user/notes.txt\r\n");
  return contents;
}

class ClipboardHandoffTest : public testsupport::ManualLoopTest {
 protected:
  ClipboardHandoffTest() { clipboard.copyFromAnotherProgram(richClipboard()); }

  // Runs the restore half of a paste: waits for the fetch, then restores; notes when it resumed.
  platform::Task<void> restoreAfterFetch(murmel::ClipboardHandoff& handoff) {
    co_await handoff.waitForPasteFetch();
    // Manual loop time, so resume moments compare as exact seconds.
    resumedAt = loop.now();
    restored = handoff.restore();
  }

  testsupport::InMemoryClipboard clipboard;
  // -1 means the wait has not resumed.
  double resumedAt = -1;
  // Empty until restore has run; otherwise its result.
  std::optional<bool> restored;
};

TEST_F(ClipboardHandoffTest, KeepsEveryFormatAsideAndPutsTheText) {
  murmel::ClipboardHandoff handoff(clipboard, loop, "hello world");
  EXPECT_EQ(handoff.saved(), richClipboard());
  EXPECT_EQ(clipboard.contents(), ClipboardContents::fromText("hello world"));
  EXPECT_TRUE(clipboard.holdsOurContents());
}

TEST_F(ClipboardHandoffTest, RestoresEveryFormatOnceThePasteTargetFetchedTheText) {
  murmel::ClipboardHandoff handoff(clipboard, loop, "hello world");
  loop.advance(0.2);
  handoff.expectPaste();
  auto restoring = restoreAfterFetch(handoff);
  loop.advance(0.05);
  // Created at 0 and expecting the paste at 0.2, the wait is still pending at 0.25.
  EXPECT_EQ(resumedAt, -1);
  clipboard.fetchFromAnotherProgram();  // the target asks for the text after Ctrl+V
  // The fetch resumes the coroutine right inside the call, at the current 0.25.
  EXPECT_DOUBLE_EQ(resumedAt, 0.25);
  EXPECT_EQ(restored, true);
  EXPECT_EQ(clipboard.contents(), richClipboard());
  EXPECT_EQ(loop.pendingTimerCount(), 0u);  // the limit is gone with the wait
}

struct WaitCase {
  const char* name;
  bool canWatch;
  // A fetch before expectPaste does not count as the paste target's.
  bool fetchBeforeExpecting;  // a clipboard manager copying each new clipboard
  bool expectPaste;
  // Loop seconds from the start. With watched fetches and a paste expected the limit is 2.0 s; if
  // fetches cannot be seen or no paste is expected, it is 0.5 s.
  double resumedAfter;
};

class ClipboardHandoffWaitTest : public ClipboardHandoffTest,
                                 public ::testing::WithParamInterface<WaitCase> {};

TEST_P(ClipboardHandoffWaitTest, WithoutTheTargetsFetchTheWaitEndsAtItsLimit) {
  const auto& c = GetParam();
  clipboard.canWatchFetches(c.canWatch);
  murmel::ClipboardHandoff handoff(clipboard, loop, "hello world");
  if (c.fetchBeforeExpecting) clipboard.fetchFromAnotherProgram();
  if (c.expectPaste) handoff.expectPaste();
  auto restoring = restoreAfterFetch(handoff);
  // 1 ms before the limit nothing has resumed, and 1 ms after it has.
  loop.advance(c.resumedAfter - 0.001);
  EXPECT_EQ(resumedAt, -1);
  loop.advance(0.002);
  EXPECT_NEAR(resumedAt, c.resumedAfter, 1e-9);
  EXPECT_EQ(restored, true);
  EXPECT_EQ(clipboard.contents(), richClipboard());
}

INSTANTIATE_TEST_SUITE_P(Cases, ClipboardHandoffWaitTest,
                         ::testing::Values(WaitCase{"targetNeverFetches", true, false, true, 2.0},
                                           WaitCase{"fetchesCannotBeSeen", false, false, true, 0.5},
                                           WaitCase{"noPasteExpected", true, false, false, 0.5},
                                           WaitCase{"managerFetchedBeforeThePaste", true, true,
                                                    true, 2.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClipboardHandoffTest, AFetchBeforeTheWaitEndsItAtOnce) {
  murmel::ClipboardHandoff handoff(clipboard, loop, "hello world");
  handoff.expectPaste();
  clipboard.fetchFromAnotherProgram();
  // A fetch after expectPaste is remembered, so the wait begun later returns at once, at time 0.
  EXPECT_TRUE(handoff.pasteFetched());
  auto restoring = restoreAfterFetch(handoff);
  EXPECT_DOUBLE_EQ(resumedAt, 0);
  EXPECT_EQ(restored, true);
}

TEST_F(ClipboardHandoffTest, ACopyMadeBeforeTheRestoreIsKept) {
  murmel::ClipboardHandoff handoff(clipboard, loop, "hello world");
  handoff.expectPaste();
  auto restoring = restoreAfterFetch(handoff);
  auto userCopy = ClipboardContents::fromText("copied by the user");
  clipboard.copyFromAnotherProgram(userCopy);
  loop.advance(5);
  // The user's copy replaced our text, so restore declines and leaves it.
  EXPECT_EQ(restored, false);
  EXPECT_EQ(clipboard.contents(), userCopy);
}

// A quit gives the clipboard back before the paste's own wait has ended: when that wait ends,
// there is nothing left to give back.
TEST_F(ClipboardHandoffTest, ContentsGivenBackEarlyAreNotGivenBackAgain) {
  murmel::ClipboardHandoff handoff(clipboard, loop, "hello world");
  handoff.expectPaste();
  auto restoring = restoreAfterFetch(handoff);
  EXPECT_TRUE(handoff.restore());
  EXPECT_EQ(clipboard.contents(), richClipboard());
  loop.advance(5);
  // The second restore finds nothing left to give back and returns false.
  EXPECT_EQ(restored, false);
  EXPECT_EQ(clipboard.contents(), richClipboard());
}

TEST_F(ClipboardHandoffTest, WithNothingSavedTheTextStays) {
  clipboard.copyFromAnotherProgram({});
  murmel::ClipboardHandoff handoff(clipboard, loop, "hello world");
  EXPECT_TRUE(handoff.saved().isEmpty());
  handoff.expectPaste();
  auto restoring = restoreAfterFetch(handoff);
  clipboard.fetchFromAnotherProgram();
  // Nothing saved means nothing to restore: false, and the dictated text stays.
  EXPECT_EQ(restored, false);
  EXPECT_EQ(clipboard.contents(), ClipboardContents::fromText("hello world"));
}

TEST_F(ClipboardHandoffTest, AHandoffDroppedAfterAFailedPasteStopsWatchingAndLeavesTheText) {
  {
    murmel::ClipboardHandoff handoff(clipboard, loop, "hello world");
    handoff.expectPaste();
    EXPECT_TRUE(clipboard.isWatching());
  }
  // Destroying the handoff stops the watch but does not restore, so the dictated text remains.
  EXPECT_FALSE(clipboard.isWatching());
  EXPECT_EQ(clipboard.contents(), ClipboardContents::fromText("hello world"));
}

}  // namespace

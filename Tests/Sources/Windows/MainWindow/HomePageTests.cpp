// The home page against a scripted view of the application: the record button's states and
// its action in flight, the stop routed to the dictation flow, errors, the transcript and the
// clipboard.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include "Sources/Windows/Home/HomePage.h"
#include "Sources/Windows/Home/HomeSession.h"
#include "Sources/Windows/UI/Animations.h"
#include "Sources/Windows/UI/ToggleSwitch.h"
#include "Tests/Sources/Windows/MainWindow/ScriptedHomeDictation.h"
#include "Tests/Support/App/InMemoryClipboard.h"
#include "Tests/Support/App/TestApplication.h"
#include "Tests/Support/App/WidgetScreenshot.h"

namespace {

using murmel::HomePage;
using murmel::HomeSession;
using murmel::ModelState;
using testsupport::ScriptedHomeDictation;
using Journal = std::vector<std::string>;

// Each test gets a fresh page on a scripted dictation and an in-memory clipboard, so presses are
// seen as entries in dictation.journal and copies in clipboard.written().
class HomePageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The offscreen platform is set up and animations turned off before the page is made, so the
    // page is built with them already off.
    testsupport::TestApplication::offscreen();
    murmel::ui::Animations::setEnabled(false);
    page = std::make_unique<HomePage>(session, QStringLiteral("microphone icon"));
    page->show();
    page->activateWindow();
    // Shortcuts act only in the active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
  }

  // find looks a child up by its object name; a missing child is reported as a failure naming it,
  // and null is returned.
  template <typename T>
  T* find(const char* name) {
    T* widget = page->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  QPushButton* recordButton() { return find<QPushButton>("recordButton"); }
  QPushButton* clearButton() { return find<QPushButton>("clearButton"); }
  QPushButton* copyButton() { return find<QPushButton>("copyButton"); }
  QPlainTextEdit* transcriptArea() { return find<QPlainTextEdit>("transcript"); }
  void click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
  // flip clicks a toggle switch by name as a user would, rather than setting the session's value
  // directly.
  void flip(const char* name) {
    QTest::mouseClick(find<murmel::ui::ToggleSwitch>(name), Qt::LeftButton);
  }

  // The page is declared last, so it is built after and destroyed before the session and the two
  // fakes; the session is declared after the fakes it is constructed from.
  ScriptedHomeDictation dictation;
  testsupport::InMemoryClipboard clipboard;
  HomeSession session{dictation, clipboard};
  std::unique_ptr<HomePage> page;
};

// A fresh session's defaults: capitalize off, auto-copy and clipboard restore on, and Clear and
// Copy disabled while there is no transcript.
TEST_F(HomePageTest, IdlePageShowsReadyWithAnEmptyTranscript) {
  EXPECT_EQ(page->statusText(), "Ready");
  EXPECT_EQ(page->recordButtonText(), "Record");
  EXPECT_TRUE(recordButton()->isEnabled());
  EXPECT_FALSE(clearButton()->isEnabled());
  EXPECT_FALSE(copyButton()->isEnabled());
  EXPECT_EQ(transcriptArea()->toPlainText(), "");
  EXPECT_EQ(transcriptArea()->placeholderText(), "This is where your transcription will show");
  EXPECT_EQ(page->errorText(), "");
  EXPECT_FALSE(find<murmel::ui::ToggleSwitch>("capitalizeSwitch")->isOn());
  EXPECT_TRUE(find<murmel::ui::ToggleSwitch>("autoCopySwitch")->isOn());
  EXPECT_TRUE(find<murmel::ui::ToggleSwitch>("restoreClipboardSwitch")->isOn());
  testsupport::saveScreenshot(*page, "main-window/home-idle-page");
}

TEST_F(HomePageTest, ModelStatesSetTheStatusLineAndTheButton) {
  struct Case {
    ModelState state;
    const char* status;
    const char* button;
    bool enabled;
  };
  // Only downloading and loading block Record; every other state, error included, leaves the page
  // ready to record.
  const Case cases[] = {
      {ModelState::downloading, "Downloading model...", "Preparing...", false},
      {ModelState::loading, "Loading model...", "Loading...", false},
      {ModelState::notDownloaded, "Ready", "Record", true},
      {ModelState::downloaded, "Ready", "Record", true},
      {ModelState::ready, "Ready", "Record", true},
      // Record tries the load again.
      {ModelState::error, "Model failed to load", "Record", true},
  };
  for (const Case& c : cases) {
    dictation.setModelState(c.state);
    EXPECT_EQ(page->statusText(), c.status) << c.status;
    EXPECT_EQ(page->recordButtonText(), c.button) << c.status;
    EXPECT_EQ(recordButton()->isEnabled(), c.enabled) << c.status;
  }
}

// A failed download is no ready model; a recording that runs all the same (on the version loaded
// before) is said as such.
TEST_F(HomePageTest, AFailedModelLoadIsNotReady) {
  // The status line shows its short message, not the long error text, and Record still starts a
  // recording.
  dictation.setModelState(ModelState::error);
  dictation.setError(
      "Failed to load model: Failed to download parakeet-tdt-0.6b-v2.nemo: Could not connect");
  EXPECT_EQ(page->statusText(), "Model failed to load");
  QCoreApplication::processEvents();  // the status line takes the longer text's width
  testsupport::saveScreenshot(*page, "main-window/home-model-failed-page");
  click(recordButton());
  EXPECT_EQ(page->statusText(), "Recording...");
}

TEST_F(HomePageTest, RecordIsDisabledWhileItsStartRunsAndASecondPressStartsNothing) {
  dictation.setTranscript("old words");
  // hold() keeps the start in flight until complete() is called; capitalize is off by default,
  // hence "start lowercase".
  dictation.start.hold();
  click(recordButton());
  EXPECT_EQ(dictation.journal, (Journal{"clear", "start lowercase"}));
  EXPECT_EQ(page->statusText(), "Recording...");
  EXPECT_EQ(page->recordButtonText(), "Stop");
  EXPECT_FALSE(recordButton()->isEnabled());

  // The shortcut and a direct call are refused too while the start runs.
  QTest::keySequence(page.get(), QKeySequence(QStringLiteral("Ctrl+R")));
  (void)session.pressRecord();
  // The journal staying at two entries for 300 ms shows that neither the shortcut nor pressRecord
  // reached the dictation.
  EXPECT_FALSE(QTest::qWaitFor([&] { return dictation.journal.size() > 2; }, 300));

  dictation.start.complete();
  EXPECT_TRUE(recordButton()->isEnabled());
  EXPECT_EQ(page->recordButtonText(), "Stop");
  testsupport::saveScreenshot(*page, "main-window/home-recording-page");
  // Once it runs, the shortcut stops it (a button's shortcut clicks it a moment later).
  dictation.stop.hold();
  QTest::keySequence(page.get(), QKeySequence(QStringLiteral("Ctrl+R")));
  // The shortcut's click arrives later, so the test waits for the third entry.
  EXPECT_TRUE(QTest::qWaitFor([&] { return dictation.journal.size() == 3; }, 5000));
  EXPECT_EQ(dictation.journal.back(), "stop recording");
  dictation.stop.complete();
  EXPECT_TRUE(recordButton()->isEnabled());
}

// Space on the focused record button starts, and Space again stops. While the start runs the
// button is disabled; the keyboard waits for it instead of moving on to the Capitalize switch,
// which the next Space would flip.
TEST_F(HomePageTest, SpaceStartsAndSpaceAgainStopsFromTheRecordButton) {
  // Space goes to whatever has focus now, or to the page when nothing does, as a user's key would.
  auto typeSpace = [this] {
    QWidget* focused = QApplication::focusWidget();
    QTest::keyClick(focused ? focused : page.get(), Qt::Key_Space);
  };
  recordButton()->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(recordButton()->hasFocus());
  dictation.start.hold();
  typeSpace();
  EXPECT_EQ(dictation.journal, (Journal{"clear", "start lowercase"}));
  EXPECT_FALSE(recordButton()->isEnabled());
  // Had this Space moved on to the Capitalize switch it would flip it; capitalize staying false
  // shows it did not.
  typeSpace();  // while the start runs
  EXPECT_FALSE(session.capitalize());

  dictation.start.complete();
  EXPECT_EQ(QApplication::focusWidget(), recordButton());
  typeSpace();
  EXPECT_EQ(dictation.journal, (Journal{"clear", "start lowercase", "stop recording"}));
  EXPECT_FALSE(session.capitalize());
  EXPECT_EQ(QApplication::focusWidget(), recordButton());
}

TEST_F(HomePageTest, StopAddsTheTextAndCopiesItWhenAutoCopyIsOn) {
  // The clipboard is seeded with "earlier" so that any write by the page can be told apart from
  // what another program left.
  clipboard.copyFromAnotherProgram(platform::ClipboardContents::fromText("earlier"));
  click(recordButton());
  dictation.stop.hold();
  dictation.nextText = "hello world";
  click(recordButton());
  EXPECT_FALSE(recordButton()->isEnabled());
  // While the stop is held nothing is copied yet; the copy waits for the stop's result.
  EXPECT_EQ(clipboard.contents().text(), "earlier");

  dictation.stop.complete();
  EXPECT_EQ(dictation.journal, (Journal{"clear", "start lowercase", "stop recording"}));
  EXPECT_EQ(transcriptArea()->toPlainText(), "hello world");
  EXPECT_EQ(clipboard.contents().text(), "hello world");
  EXPECT_EQ(page->recordButtonText(), "Record");
  EXPECT_TRUE(recordButton()->isEnabled());
  EXPECT_TRUE(clearButton()->isEnabled());
  EXPECT_TRUE(copyButton()->isEnabled());
  testsupport::saveScreenshot(*page, "main-window/home-with-text-page");
}

TEST_F(HomePageTest, AutoCopyOffLeavesTheClipboardAlone) {
  clipboard.copyFromAnotherProgram(platform::ClipboardContents::fromText("earlier"));
  flip("autoCopySwitch");
  EXPECT_FALSE(session.copyOnStop());
  dictation.nextText = "hello";
  click(recordButton());
  click(recordButton());
  EXPECT_EQ(transcriptArea()->toPlainText(), "hello");
  EXPECT_EQ(clipboard.contents().text(), "earlier");
}

TEST_F(HomePageTest, AnEmptyResultCopiesNothing) {
  clipboard.copyFromAnotherProgram(platform::ClipboardContents::fromText("earlier"));
  // nextText is left unset, so the stop brings no text, and the clipboard sees no write at all,
  // not even an empty one.
  click(recordButton());
  click(recordButton());
  EXPECT_TRUE(clipboard.written().empty());
}

TEST_F(HomePageTest, StopDuringAKeyDictationGoesThroughAppState) {
  // A dictation started by the key; Stop then sends only "stop dictation", with no clear or "stop
  // recording" of the page's own.
  dictation.beginKeyDictation();
  EXPECT_EQ(page->recordButtonText(), "Stop");
  dictation.stop.hold();
  click(recordButton());
  EXPECT_EQ(dictation.journal, (Journal{"stop dictation"}));
  EXPECT_FALSE(recordButton()->isEnabled());
  dictation.stop.complete();
  EXPECT_EQ(page->recordButtonText(), "Record");
  EXPECT_TRUE(recordButton()->isEnabled());
  // The flow pastes and looks after the clipboard itself.
  EXPECT_TRUE(clipboard.written().empty());
}

TEST_F(HomePageTest, CapitalizeAsksForTheTextAsRecognised) {
  flip("capitalizeSwitch");
  EXPECT_TRUE(session.capitalize());
  click(recordButton());
  EXPECT_EQ(dictation.journal, (Journal{"clear", "start as recognised"}));
}

TEST_F(HomePageTest, AFailedStartShowsTheErrorUntilTheNextStart) {
  // failStartWith makes the start fail with that message; clearing it lets the next start succeed,
  // and that start clears the shown error.
  dictation.failStartWith = "Model not loaded";
  click(recordButton());
  EXPECT_EQ(page->errorText(), "Model not loaded");
  EXPECT_EQ(page->recordButtonText(), "Record");
  EXPECT_TRUE(recordButton()->isEnabled());
  testsupport::saveScreenshot(*page, "main-window/home-error-page");

  dictation.failStartWith.clear();
  click(recordButton());
  EXPECT_EQ(page->errorText(), "");
}

// An error that comes while the page is shown at its least size gets room of its own: the page
// grows, and nothing is drawn over the controls.
TEST_F(HomePageTest, AnErrorArrivingLaterGetsRoomOnThePage) {
  // The page is laid out at its least size first, and that least height is kept to compare with
  // once the error is shown.
  page->resize(page->minimumSize());
  QApplication::processEvents();
  int least = page->minimumHeight();
  dictation.failStartWith =
      "Failed to load model: Couldn't connect to server: Failed to connect to 127.0.0.1 port 9 "
      "after 0 ms: Couldn't connect to server, and a little more to say so that it wraps onto a "
      "third line of its own";
  click(recordButton());
  QApplication::processEvents();
  // activate() makes the layout recompute its sizes now, so the heights checked below are those
  // after the error arrived.
  page->layout()->activate();
  auto* error = find<QLabel>("errorLine");
  EXPECT_GT(page->minimumHeight(), least);
  EXPECT_GE(page->height(), page->layout()->minimumSize().height());
  // The label is at least as tall as its wrapped text needs at its width, so no line is cut off.
  EXPECT_GE(error->height(), error->heightForWidth(error->width()));
  auto* restore = find<QWidget>("restoreClipboardSwitch");
  // The bottom edge of the restore switch is mapped into page coordinates; the error must start at
  // or below it.
  EXPECT_GE(error->y(), restore->mapTo(page.get(), QPoint(0, restore->height())).y());
}

TEST_F(HomePageTest, TranscriptsAccumulateAndTheAreaFollowsTheNewestText) {
  // Forty lines make the transcript taller than its area, so the scroll bar has a range to check.
  QString longText;
  for (int line = 0; line < 40; ++line)
    longText += QStringLiteral("line %1 of the dictation ").arg(line);
  dictation.nextText = longText;
  click(recordButton());
  click(recordButton());
  // A second stop of the same recording session adds to the text.
  dictation.nextText = "the end";
  // setRecording(true) makes the next click a second stop of the same session rather than a new
  // start; its text joins the earlier one after a single space.
  dictation.setRecording(true);
  click(recordButton());
  EXPECT_EQ(transcriptArea()->toPlainText(), longText + " the end");
  QScrollBar* bar = transcriptArea()->verticalScrollBar();
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());

  click(clearButton());
  EXPECT_EQ(transcriptArea()->toPlainText(), "");
  EXPECT_FALSE(copyButton()->isEnabled());
}

TEST_F(HomePageTest, CopyPutsExactlyTheTranscriptOnTheClipboard) {
  clipboard.copyFromAnotherProgram(platform::ClipboardContents::fromText("earlier"));
  // Disabled with nothing to copy: the shortcut does nothing.
  QTest::keySequence(page.get(), QKeySequence(QStringLiteral("Ctrl+Shift+C")));
  // With an empty transcript the copy action is disabled, so its shortcut writes nothing within
  // 300 ms.
  EXPECT_FALSE(QTest::qWaitFor([&] { return !clipboard.written().empty(); }, 300));

  dictation.setTranscript("  spaced text ");
  QTest::keySequence(page.get(), QKeySequence(QStringLiteral("Ctrl+Shift+C")));
  ASSERT_TRUE(QTest::qWaitFor([&] { return clipboard.written().size() == 1; }, 5000));
  // Leading and trailing spaces are kept: the text is copied as it stands, not trimmed.
  EXPECT_EQ(clipboard.contents(), platform::ClipboardContents::fromText("  spaced text "));
  click(copyButton());
  // The button writes again though the text is the same, making two writes.
  EXPECT_EQ(clipboard.written().size(), 2u);
}

TEST_F(HomePageTest, RestoreSwitchGoesThroughTheApplicationsToggle) {
  // The switch asks the application to toggle and then shows the application's state; toggling on
  // the scripted side turns it back on without a click.
  flip("restoreClipboardSwitch");
  EXPECT_EQ(dictation.journal, (Journal{"toggle restore"}));
  EXPECT_FALSE(find<murmel::ui::ToggleSwitch>("restoreClipboardSwitch")->isOn());
  dictation.toggleClipboardRestore();
  EXPECT_TRUE(find<murmel::ui::ToggleSwitch>("restoreClipboardSwitch")->isOn());
}

}  // namespace

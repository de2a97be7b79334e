// The clipboard through the data-control protocol of a real compositor (headless sway), with
// wl-clipboard's tools as the other program.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <thread>

#include "Platform/Desktop/Clipboard/WaylandClipboard.h"
#include "Platform/Desktop/Display/WaylandConnection.h"
#include "Tests/Support/App/ChildProcess.h"
#include "Tests/Support/App/TestApplication.h"
#include "Tests/Support/App/WaylandCompositor.h"

namespace {

using namespace std::chrono_literals;
using platform::ClipboardContents;
using testsupport::ChildProcess;
using testsupport::WaylandCompositor;

class WaylandClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::TestApplication::offscreen();  // the connection's events come through Qt's loop
    if (!sway.start()) GTEST_SKIP() << "no compositor: " << sway.failure();
    connection = platform::WaylandConnection::open(waylandDisplay().c_str());
    ASSERT_TRUE(connection);
    clipboard = std::make_unique<platform::WaylandClipboard>(connection);
    ASSERT_TRUE(clipboard->isOffered());
  }
  void TearDown() override {
    if (owner) owner->stop();
    clipboard.reset();
    connection.reset();
  }

  std::string waylandDisplay() const {
    for (const auto& [name, value] : sway.environment()) {
      if (name == "WAYLAND_DISPLAY") return value.value_or("");
    }
    return {};
  }

  // Another program copies the text and keeps serving it.
  void copyElsewhere(const std::string& text) {
    if (owner) owner->stop();
    owner = std::make_unique<ChildProcess>();
    ASSERT_TRUE(owner->start(
        {.command = {"wl-copy", "--foreground", text}, .environment = sway.environment()}));
    ASSERT_TRUE(until([&] { return pasteElsewhere() == text; }));
  }
  // Another program pastes (wl-paste runs its own loop; ours keeps serving meanwhile).
  std::optional<std::string> pasteElsewhere() {
    auto paster = std::make_unique<ChildProcess>();
    if (!paster->start(
            {.command = {"wl-paste", "--no-newline"}, .environment = sway.environment()}))
      return std::nullopt;
    std::optional<testsupport::ProcessExit> exit;
    until([&] { return (exit = paster->waitForExit(1ms)).has_value(); });
    if (!exit || !exit->exitedWith(0)) return std::nullopt;
    std::string text;
    for (const auto& line : paster->outputLines()) text += (text.empty() ? "" : "\n") + line;
    return text;
  }
  // Runs Qt's loop until the condition holds (at most 10 s).
  static bool until(const std::function<bool()>& condition) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
  }

  WaylandCompositor sway{{.kind = WaylandCompositor::Kind::sway, .xwayland = false}};
  std::shared_ptr<platform::WaylandConnection> connection;
  std::unique_ptr<platform::WaylandClipboard> clipboard;
  std::unique_ptr<ChildProcess> owner;
};

TEST_F(WaylandClipboardTest, ReadsWhatAnotherProgramCopiedWithoutTheFocus) {
  EXPECT_TRUE(clipboard->contents().isEmpty());
  copyElsewhere("copied elsewhere");
  ClipboardContents copy = clipboard->contents();
  EXPECT_EQ(copy.text(), "copied elsewhere");
  EXPECT_FALSE(clipboard->holdsOurContents());
}

TEST_F(WaylandClipboardTest, ServesWhatWePutThereAndSeesTheFetch) {
  copyElsewhere("earlier");
  ClipboardContents earlier = clipboard->contents();
  clipboard->setContents(ClipboardContents::fromText("dictated text"));
  EXPECT_TRUE(clipboard->holdsOurContents());
  int fetches = 0;
  ASSERT_TRUE(clipboard->watchFetches([&] { ++fetches; }));
  EXPECT_EQ(pasteElsewhere(), "dictated text");
  EXPECT_TRUE(until([&] { return fetches == 1; }));
  EXPECT_EQ(clipboard->contents().text(), "dictated text");  // ours, read without a round trip

  // Putting the earlier contents back hands them out in every format they came in.
  clipboard->setContents(earlier);
  EXPECT_EQ(pasteElsewhere(), "earlier");
  EXPECT_EQ(fetches, 1);  // a new setContents ends the watch
}

TEST_F(WaylandClipboardTest, AnotherProgramsCopyEndsOurHold) {
  clipboard->setContents(ClipboardContents::fromText("dictated text"));
  ASSERT_TRUE(clipboard->holdsOurContents());
  copyElsewhere("copied meanwhile");
  EXPECT_FALSE(clipboard->holdsOurContents());
  EXPECT_EQ(clipboard->contents().text(), "copied meanwhile");
  // Empty contents clear the clipboard.
  owner->stop();
  clipboard->setContents({});
  EXPECT_TRUE(until([&] { return clipboard->contents().isEmpty(); }));
}

}  // namespace

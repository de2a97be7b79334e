// GET requests through Qt's network access against a loopback server: answers of any status,
// the size limit, the time-out on the main loop's clock, and no answer at all.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <optional>

#include "Platform/Desktop/Http/QtHttpClient.h"
#include "Platform/MainLoop/ManualMainLoop.h"
#include "Tests/Support/App/GuiApplication.h"
#include "Tests/Support/FakeHub.h"
#include "Tests/Support/TemporaryDirectory.h"

namespace {

using platform::HttpLimits;
using platform::HttpResult;

class QtHttpClientTest : public ::testing::Test {
 protected:
  // Qt only delivers the answers while it processes events, and that needs an application object,
  // so every test makes sure the shared one exists before anything else runs.
  QtHttpClientTest() { testsupport::guiApplication(); }

  QUrl url(const std::string& path) const {
    return QUrl(QString::fromStdString(hub.baseURL() + path));
  }

  // Starts the request; the result appears once Qt's events have delivered the answer.
  void start(const QUrl& target, HttpLimits limits = {}) {
    // Cleared first so that finish() waits for this request's answer and not for the one left from
    // an earlier pass of a loop.
    result.reset();
    // The target and the limits are taken by value so they live in the coroutine's frame while it
    // waits. Only `into` is a reference, and it points to the fixture's member, which outlives the
    // request.
    auto request = [](platform::QtHttpClient& client, QUrl target, HttpLimits limits,
                      std::optional<HttpResult>& into) -> platform::Task<> {
      into = co_await client.get(std::move(target), limits);
    };
    (void)request(http, target, limits, result);
  }
  bool finish() {
    // Processes events for up to 10000 ms of real time and returns false if no result came, so
    // that ASSERT_TRUE stops the test before `result` is read while it is empty.
    return QTest::qWaitFor([&] { return result.has_value(); }, 10000);
  }

  testsupport::TemporaryDirectory folder;
  testsupport::FakeHub hub{folder.path()};
  platform::ManualMainLoop loop;
  // The client's time-outs run on the manual loop, so they fire only when a test calls
  // loop.advance. The client is declared after the loop, so it is built after it and destroyed
  // before it.
  platform::QtHttpClient http{loop};
  std::optional<HttpResult> result;
};

TEST_F(QtHttpClientTest, AnyStatusIsAnAnswerWithItsBody) {
  // A 404 or a 500 is still an answer. The error stays empty, and the status and body come back as
  // the server sent them.
  for (int status : {200, 404, 500}) {
    hub.answerBody("/file", "body " + std::to_string(status), status);
    start(url("/file"));
    ASSERT_TRUE(finish());
    EXPECT_EQ(result->error, std::nullopt);
    EXPECT_EQ(result->status, status);
    EXPECT_EQ(result->body.toStdString(), "body " + std::to_string(status));
  }
}

TEST_F(QtHttpClientTest, BodyUpToTheLimitPassesAndOneByteMoreFails) {
  // The limit is inclusive: exactly 65536 bytes pass, while 65537 give an error and an empty body.
  const HttpLimits limits{.maxBodyBytes = 65536, .timeout = 30};
  hub.answerBody("/exact", std::string(65536, 'a'));
  start(url("/exact"), limits);
  ASSERT_TRUE(finish());
  EXPECT_EQ(result->error, std::nullopt);
  EXPECT_EQ(result->body.size(), 65536);

  hub.answerBody("/longer", std::string(65537, 'a'));
  start(url("/longer"), limits);
  ASSERT_TRUE(finish());
  EXPECT_EQ(result->error, "The answer is longer than 65536 bytes");
  EXPECT_TRUE(result->body.isEmpty());
}

TEST_F(QtHttpClientTest, AStalledAnswerEndsAtTheTimeOut) {
  // Headers and half the body, then nothing more.
  const std::string stalled = testsupport::FakeHub::filePath("maker/files", "stalled.bin");
  std::filesystem::create_directories(folder.path() / "maker/files");
  std::ofstream(folder.path() / "maker/files/stalled.bin") << std::string(1000, 'a');
  hub.stallBody(stalled);
  start(url(stalled), {.maxBodyBytes = 65536, .timeout = 30});
  // Waits until the hub has actually received the request, so that the client's time-out timer is
  // running before the manual clock is moved.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !hub.requestPaths().empty(); }, 10000));
  // 29.9 s is short of the 30 s time-out, so no result may appear even after events are processed.
  // The next 0.1 s reaches exactly 30 s.
  loop.advance(29.9);
  QCoreApplication::processEvents();
  EXPECT_FALSE(result.has_value());
  loop.advance(0.1);
  ASSERT_TRUE(finish());
  EXPECT_EQ(result->error, "The request timed out");
  // Ending on the time-out leaves no timer behind on the loop.
  EXPECT_EQ(loop.pendingTimerCount(), 0u);
}

TEST_F(QtHttpClientTest, NoServerIsATransportError) {
  QUrl closed;
  {
    testsupport::TemporaryDirectory otherFolder;
    testsupport::FakeHub gone(otherFolder.path());
    closed = QUrl(QString::fromStdString(gone.baseURL() + "/file"));
  }
  start(closed);
  ASSERT_TRUE(finish());
  EXPECT_EQ(result->error, "Connection refused");
  EXPECT_EQ(result->status, 0);
  // A failed connection has status 0 and, like a time-out, leaves no timer pending.
  EXPECT_EQ(loop.pendingTimerCount(), 0u);
}

}  // namespace

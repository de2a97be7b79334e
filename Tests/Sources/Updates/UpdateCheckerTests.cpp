// The update check against a manifest served on loopback, through the real HTTP client.

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <coroutine>
#include <memory>
#include <utility>

#include "Platform/Desktop/Http/QtHttpClient.h"
#include "Platform/MainLoop/ManualMainLoop.h"
#include "Sources/Updates/UpdateAddresses.h"
#include "Sources/Updates/UpdateChecker.h"
#include "Tests/Support/App/CapturedConsole.h"
#include "Tests/Support/App/GuiApplication.h"
#include "Tests/Support/FakeHub.h"
#include "Tests/Support/TemporaryDirectory.h"

namespace {

using murmel::UpdateChecker;

// The path the hub serves the manifest on; manifestUrl() appends it to the hub's base address.
const std::string manifestPath = "/murmel/version.json";

class UpdateCheckerTest : public ::testing::Test {
 protected:
  UpdateCheckerTest() { testsupport::guiApplication(); }

  QUrl manifestUrl() const { return QUrl(QString::fromStdString(hub.baseURL() + manifestPath)); }

  // currentVersion "1.2" is the version every row below is compared against.
  UpdateChecker::Settings settings(std::optional<QUrl> manifest) const {
    return {.manifestUrl = std::move(manifest),
            .productPage = QUrl("https://example.org/murmel"),
            .currentVersion = "1.2"};
  }

  // Checks against the hub's manifest and waits for the end of the check.
  std::unique_ptr<UpdateChecker> check(UpdateChecker::Settings checkSettings) {
    // The check begins in the constructor. The wait below only pumps Qt events until it ends, for
    // at most 10 s.
    auto checker = std::make_unique<UpdateChecker>(http, std::move(checkSettings));
    // This is EXPECT rather than ASSERT, so a timed-out checker is still returned and the row's
    // own checks still report.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !checker->isChecking(); }, 10000));
    return checker;
  }
  std::unique_ptr<UpdateChecker> check() { return check(settings(manifestUrl())); }

  // The hub is declared after folder because it is built from folder.path().
  testsupport::TemporaryDirectory folder;
  testsupport::FakeHub hub{folder.path()};
  platform::ManualMainLoop loop;
  // The HTTP client is given the manual loop declared just before it, which is therefore built
  // first.
  platform::QtHttpClient http{loop};
  testsupport::CapturedConsole console;
};

TEST_F(UpdateCheckerTest, AnswersOfTheManifestHost) {
  struct Row {
    const char* name;
    std::string body;
    int status;
    bool updateAvailable;
    std::optional<QString> latestVersion;
    std::vector<std::string> lines;
  };
  // Rows with an empty line list expect no console line at all. For "newer", 1.10 beats 1.2
  // because the pieces are compared as the numbers 10 and 2, not as text.
  const Row rows[] = {
      {"newer",
       R"({"version": "1.10", "notes": "ignored"})",
       200,
       true,
       "1.10",
       {"🔔 Update available: 1.2 → 1.10"}},
      {"equal", R"({"version": "1.2.0"})", 200, false, std::nullopt, {"✅ App is up to date (1.2)"}},
      {"older", R"({"version": "1.1.9"})", 200, false, std::nullopt, {"✅ App is up to date (1.2)"}},
      {"not JSON",
       "<html>maintenance</html>",
       200,
       false,
       std::nullopt,
       {"⚠️ Version check failed: illegal value"}},
      {"an array", R"(["1.10"])", 200, false, std::nullopt, {}},
      {"a number", R"({"version": 2.0})", 200, false, std::nullopt, {}},
      {"no version", R"({"latest": "2.0"})", 200, false, std::nullopt, {}},
      // Only a 2xx answer is a manifest, even with a valid body.
      {"a 500 with a valid body",
       R"({"version": "9.0"})",
       500,
       false,
       std::nullopt,
       {"⚠️ Version check failed: HTTP status 500"}},
      {"a 404",
       R"({"version": "9.0"})",
       404,
       false,
       std::nullopt,
       {"⚠️ Version check failed: HTTP status 404"}},
      // The version is shown as it stands: never a line break or an endless text.
      {"a line break", "{\"version\": \"9.0\\n✅ forged\"}", 200, false, std::nullopt, {}},
      {"too long",
       R"({"version": "9.)" + std::string(70, '0') + R"("})",
       200,
       false,
       std::nullopt,
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row replaces the hub's answer on the same path, and clearing the console leaves only
    // this row's lines to compare.
    hub.answerBody(manifestPath, row.body, row.status);
    console.clear();
    auto checker = check();
    EXPECT_EQ(checker->updateAvailable(), row.updateAvailable);
    EXPECT_EQ(checker->latestVersion(), row.latestVersion);
    EXPECT_EQ(console.outLines(), row.lines);
  }
}

// Each handler appends to order as its signal arrives, so the expected list fixes
// latestVersionChanged before updateAvailableChanged.
TEST_F(UpdateCheckerTest, NewerVersionIsPublishedBeforeTheFlag) {
  hub.answerBody(manifestPath, R"({"version": "2.0"})");
  auto checker = std::make_unique<UpdateChecker>(http, settings(manifestUrl()));
  std::vector<std::string> order;
  QObject::connect(checker.get(), &UpdateChecker::latestVersionChanged, [&] {
    order.push_back("latestVersion " + checker->latestVersion()->toStdString());
  });
  QObject::connect(checker.get(), &UpdateChecker::updateAvailableChanged,
                   [&](bool available) { order.push_back(available ? "available" : "none"); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return !checker->isChecking(); }, 10000));
  EXPECT_EQ(order, (std::vector<std::string>{"latestVersion 2.0", "available"}));
  EXPECT_EQ(checker->productPage(), QUrl("https://example.org/murmel"));
}

TEST_F(UpdateCheckerTest, NoAnswerGivesOneFailureLineAndNoRetry) {
  // A port that was free a moment ago: nothing listens there.
  QUrl closed;
  {
    // The temporary hub holds a port only until the end of this block, so closed points at an
    // address where nothing listens any more.
    testsupport::TemporaryDirectory otherFolder;
    testsupport::FakeHub gone(otherFolder.path());
    closed = QUrl(QString::fromStdString(gone.baseURL() + manifestPath));
  }
  auto checker = check(settings(closed));
  EXPECT_FALSE(checker->updateAvailable());
  EXPECT_EQ(console.outLines(),
            (std::vector<std::string>{"⚠️ Version check failed: Connection refused"}));
}

TEST_F(UpdateCheckerTest, WithoutAManifestAddressNothingIsAsked) {
  // Counts calls to get, so the test can show that a checker without a manifest address never
  // calls it.
  struct CountingClient final : platform::HttpClient {
    int requests = 0;
    platform::Task<platform::HttpResult> get(QUrl, platform::HttpLimits) override {
      ++requests;
      co_return platform::HttpResult{};
    }
  } counting;
  UpdateChecker checker(counting, settings(std::nullopt));
  EXPECT_EQ(counting.requests, 0);
  EXPECT_FALSE(checker.isChecking());
  EXPECT_TRUE(console.outLines().empty());
}

TEST_F(UpdateCheckerTest, OwnVersionDefaultsToZero) {
  hub.answerBody(manifestPath, R"({"version": "0.0.1"})");
  UpdateChecker::Settings noVersion = settings(manifestUrl());
  noVersion.currentVersion.clear();
  auto checker = check(noVersion);
  EXPECT_TRUE(checker->updateAvailable());
  EXPECT_EQ(console.outLines(), (std::vector<std::string>{"🔔 Update available: 0 → 0.0.1"}));
}

// Answers when the test says so.
struct HeldClient final : platform::HttpClient {
  // The coroutine suspended in get, kept until answer() resumes it.
  std::coroutine_handle<> waiting;
  platform::HttpResult result;
  struct Answer {
    HeldClient& client;
    // Always suspends, so get cannot finish until the test calls answer().
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { client.waiting = handle; }
    platform::HttpResult await_resume() const { return client.result; }
  };
  platform::Task<platform::HttpResult> get(QUrl, platform::HttpLimits) override {
    co_return co_await Answer{*this};
  }
  // The caller must have a get waiting. std::exchange empties waiting before resuming the handle,
  // so a finished request is not held afterwards.
  void answer(platform::HttpResult answer) {
    result = std::move(answer);
    std::exchange(waiting, nullptr).resume();
  }
};

TEST_F(UpdateCheckerTest, ACheckerGoneBeforeTheAnswerTouchesNothing) {
  HeldClient held;
  auto checker = std::make_unique<UpdateChecker>(held, settings(manifestUrl()));
  // The constructor has already called get and left it suspended here.
  ASSERT_TRUE(held.waiting);
  checker.reset();
  // This resumes a request whose checker no longer exists. The expectation below requires that
  // this writes no console line.
  held.answer({.error = std::nullopt, .status = 200, .body = R"({"version": "2.0"})"});
  EXPECT_TRUE(console.outLines().empty());
}

TEST(UpdateAddressesTest, OnlyAbsoluteHttpsAddressesCount) {
  using murmel::UpdateAddresses;
  EXPECT_EQ(UpdateAddresses::parse("https://example.org/murmel/version.json"),
            QUrl("https://example.org/murmel/version.json"));
  EXPECT_EQ(UpdateAddresses::parse("http://example.org/murmel/version.json"), std::nullopt);
  EXPECT_EQ(UpdateAddresses::parse("http://127.0.0.1:8080/murmel/version.json"), std::nullopt);
  // An empty text and a relative path both give no address, just as the plain-http and file
  // addresses do.
  EXPECT_EQ(UpdateAddresses::parse(""), std::nullopt);
  EXPECT_EQ(UpdateAddresses::parse("/murmel/version.json"), std::nullopt);
  EXPECT_EQ(UpdateAddresses::parse("file:///etc/passwd"), std::nullopt);
}

}  // namespace

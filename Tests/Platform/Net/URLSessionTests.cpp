/*
 * Tests for URLSession against FakeHub, a local HTTP server that serves files under hubRoot. Each
 * test can script that server to redirect, stall, slow down, drop a body, ignore Range or answer
 * with a given status. The tests cover plain data requests, downloads into temporary files with
 * progress, continued downloads into a partial file, redirects and credentials, time-outs,
 * stopping, and proxies. Failures reach the caller as PlatformError, whose code is the libcurl
 * result and whose domain the checks expect to be "URL".
 */
#include "Platform/Net/URLSession.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "Platform/Foundation/PlatformError.h"
#include "Tests/Support/FakeHub.h"
#include "Tests/Support/FileContents.h"
#include "Tests/Support/TemporaryDirectory.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testsupport::contentOf;
using testsupport::FakeHub;
using testsupport::writeTextFile;

const std::string repository = "org/repo";

// Returns the code of a PlatformError thrown by call, and writes its domain if asked; returns 0
// when nothing is thrown. Any other exception passes through.
long errorCodeOf(const std::function<void()>& call, std::string* domain = nullptr) {
  try {
    call();
  } catch (const PlatformError& error) {
    if (domain) *domain = error.domain();
    return error.code();
  }
  return 0;
}

class URLSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeTextFile(hubRoot.path() / repository / "a.txt", "alpha");
    writeTextFile(hubRoot.path() / repository / "b.txt", "beta");
    // 300000 bytes are enough to produce several progress reports and to be split into pieces by
    // the slow and stall scripts.
    writeTextFile(hubRoot.path() / repository / "big.bin", std::string(300000, 'x'));
  }

  URLRequest requestFor(const FakeHub& server, const std::string& file, double timeout = 30) {
    return URLRequest(*URL::parse(server.baseURL() + FakeHub::filePath(repository, file)), timeout);
  }

  testsupport::TemporaryDirectory hubRoot;
  // Members initialise in declaration order, so hubRoot exists before the hub is given its path.
  FakeHub hub{hubRoot.path()};
  URLSession session;
};

TEST_F(URLSessionTest, DataReadsBodyAndStatus) {
  auto [body, response] = session.data(requestFor(hub, "a.txt"));
  EXPECT_EQ(body, "alpha");
  EXPECT_TRUE(response.isHTTP);
  EXPECT_EQ(response.statusCode, 200);
  // 5 is the length of "alpha", taken from the response's declared length.
  EXPECT_EQ(response.expectedContentLength, 5);

  auto [missingBody, missing] = session.data(requestFor(hub, "none.txt"));
  EXPECT_EQ(missing.statusCode, 404);
  EXPECT_NE(missingBody.find("Entry not found"), std::string::npos);
}

TEST_F(URLSessionTest, RequestHeadersAreSent) {
  auto request = requestFor(hub, "a.txt");
  request.setValue("Bearer abc", "Authorization");
  // Header names match without regard to case: the second call replaces the first entry, the count
  // stays at one, and the last value is sent.
  request.setValue("Bearer xyz", "authorization");
  EXPECT_EQ(request.headerFields.size(), 1u);
  session.data(request);
  EXPECT_EQ(hub.requests().at(0).header("Authorization"), "Bearer xyz");
}

TEST_F(URLSessionTest, FileURLsAnswerWithoutHTTP) {
  auto [body, response] = session.data(
      URLRequest(*URL::parse("file://" + (hubRoot.path() / repository / "a.txt").string()), 5));
  EXPECT_EQ(body, "alpha");
  EXPECT_FALSE(response.isHTTP);
  // A file URL yields isHTTP false and status 0, as no HTTP exchange takes place.
  EXPECT_EQ(response.statusCode, 0);
}

TEST_F(URLSessionTest, DownloadStreamsIntoTemporaryFileWithProgress) {
  std::vector<std::pair<int64_t, int64_t>> reports;
  auto [file, response] = session.download(
      requestFor(hub, "big.bin"),
      [&](int64_t written, int64_t expected) { reports.emplace_back(written, expected); });
  EXPECT_EQ(response.statusCode, 200);
  EXPECT_EQ(file.size(), 300000u);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().first, 300000);
  EXPECT_EQ(reports.back().second, 300000);
  // Each progress report must show strictly more bytes than the one before.
  for (size_t i = 1; i < reports.size(); ++i) EXPECT_GT(reports[i].first, reports[i - 1].first);

  const fs::path temporary = file.path();
  { auto dropped = std::move(file); }
  EXPECT_FALSE(fs::exists(temporary));
}

TEST_F(URLSessionTest, DownloadWritesIntoConfiguredTemporaryFolder) {
  testsupport::TemporaryDirectory temporaries;
  URLSessionConfiguration configuration;
  configuration.temporaryDirectory = temporaries.path();
  auto [file, response] = URLSession(configuration).download(requestFor(hub, "a.txt"));
  EXPECT_EQ(file.path().parent_path(), temporaries.path());
  EXPECT_EQ(contentOf(file.path()), "alpha");
}

// A continued download: what lands in the file for each answer the server gives to a file that
// already holds the first bytes.
TEST_F(URLSessionTest, ContinuedDownloadAppendsOnlyTheRestOfTheSameResource) {
  testsupport::TemporaryDirectory folder;
  const std::string big(300000, 'x');
  const std::string path = FakeHub::filePath(repository, "big.bin");
  // Each case gives the prior content and the server behaviour, then the expected status, offset,
  // final content and Range header. A writtenFrom of -1 marks answers that wrote nothing.
  struct Case {
    const char* name;
    std::string earlier;           // the file's content before
    std::function<void()> script;  // the server's behaviour
    long status;
    std::int64_t writtenFrom;
    std::string after;                 // the file's content after
    std::optional<std::string> range;  // the Range the request carried
  };
  const std::vector<Case> cases = {
      {"no file yet: a plain request", "", [] {}, 200, 0, big, std::nullopt},
      {"the rest is appended", std::string(1000, 'x'), [] {}, 206, 1000, big, "bytes=1000-"},
      {"a server that ignores the range replaces the content", std::string(1000, 'y'),
       [&] { hub.ignoreRange(path); }, 200, 0, big, "bytes=1000-"},
      {"an error answer leaves the file alone", std::string(1000, 'x'),
       [&] { hub.answerStatus(path, 503); }, 503, -1, std::string(1000, 'x'), "bytes=1000-"},
      {"a range past the end is refused and leaves the file alone", big + "z", [] {}, 416, -1,
       big + "z", "bytes=300001-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The script and the request log are reset so that each case sees only its own single request.
    hub.clearScript(path);
    hub.clearRequests();
    c.script();
    const fs::path file = folder.path() / "big.bin.partial";
    // The earlier file is removed so that the empty-earlier case really starts with no file.
    fs::remove(file);
    if (!c.earlier.empty()) writeTextFile(file, c.earlier);
    std::vector<int64_t> written;
    const auto result =
        session.continueDownload(requestFor(hub, "big.bin"), file,
                                 [&](int64_t bytes, int64_t) { written.push_back(bytes); });
    EXPECT_EQ(result.response.statusCode, c.status);
    EXPECT_EQ(result.writtenFrom, c.writtenFrom);
    EXPECT_EQ(contentOf(file), c.after);
    if (c.earlier.empty()) {
      // A file created by the download gets owner read and write permissions only.
      EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write);
    }
    ASSERT_EQ(hub.requests().size(), 1u);
    EXPECT_EQ(hub.requests()[0].header("Range"), c.range);
    if (c.status == 206) {
      // For 206 the parsed range must be bytes 1000 through 299999 of a 300000-byte resource.
      EXPECT_EQ(result.response.contentRange, (ContentRange{1000, 299999, 300000}));
      ASSERT_FALSE(written.empty());
      EXPECT_GT(written.front(), 1000) << "progress counts the bytes in the file";
    } else {
      EXPECT_FALSE(result.response.contentRange);
    }
    if (c.writtenFrom >= 0) {
      // The last progress report equals the final file size, e.g. 300000 after appending to 1000
      // bytes.
      EXPECT_EQ(written.back(), static_cast<int64_t>(c.after.size()));
    }
  }
}

TEST_F(URLSessionTest, ContinuedDownloadKeepsWhatArrivedBeforeABrokenConnection) {
  testsupport::TemporaryDirectory folder;
  const fs::path file = folder.path() / "big.bin.partial";
  // The server breaks the connection after 100000 bytes: libcurl reports a partial file, and those
  // bytes stay in the file.
  hub.dropBody(FakeHub::filePath(repository, "big.bin"), 100000);
  EXPECT_EQ(errorCodeOf([&] { session.continueDownload(requestFor(hub, "big.bin"), file); }),
            CURLE_PARTIAL_FILE);
  EXPECT_EQ(fs::file_size(file), 100000u);

  hub.clearScript(FakeHub::filePath(repository, "big.bin"));
  // With the script cleared, the next call asks for bytes=100000- and appends the remaining 200000
  // bytes.
  const auto result = session.continueDownload(requestFor(hub, "big.bin"), file);
  EXPECT_EQ(result.response.statusCode, 206);
  EXPECT_EQ(result.writtenFrom, 100000);
  EXPECT_EQ(contentOf(file), std::string(300000, 'x'));
}

TEST_F(URLSessionTest, ContinuedDownloadNeverWritesThroughALink) {
  testsupport::TemporaryDirectory folder;
  writeTextFile(folder.path() / "elsewhere", "untouched");
  fs::create_symlink(folder.path() / "elsewhere", folder.path() / "big.bin.partial");
  EXPECT_THROW(
      session.continueDownload(requestFor(hub, "big.bin"), folder.path() / "big.bin.partial"),
      std::system_error);
  EXPECT_EQ(contentOf(folder.path() / "elsewhere"), "untouched");
  // The link is refused before any request is sent, so the hub logs none.
  EXPECT_TRUE(hub.requests().empty());
}

TEST_F(URLSessionTest, RedirectWithinTheOriginKeepsAuthorization) {
  hub.redirect(FakeHub::filePath(repository, "a.txt"), FakeHub::filePath(repository, "b.txt"));
  auto request = requestFor(hub, "a.txt");
  request.setValue("Bearer secret", "Authorization");
  auto [file, response] = session.download(request);
  EXPECT_EQ(contentOf(file.path()), "beta");
  const auto requests = hub.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Two logged requests are the first request and the followed redirect; the second still carries
  // the credential.
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer secret");
}

TEST_F(URLSessionTest, RedirectToAnotherOriginDropsAuthorization) {
  // A second hub on its own port shares the same root, so it can serve b.txt as a different
  // origin.
  FakeHub other(hubRoot.path());
  hub.redirect(FakeHub::filePath(repository, "a.txt"),
               other.baseURL() + FakeHub::filePath(repository, "b.txt"));
  auto request = requestFor(hub, "a.txt");
  request.setValue("Bearer secret", "Authorization");
  auto [body, response] = session.data(request);
  EXPECT_EQ(body, "beta");
  EXPECT_EQ(response.url, other.baseURL() + FakeHub::filePath(repository, "b.txt"));
  ASSERT_EQ(other.requests().size(), 1u);
  // The header is absent at the other origin, so the credential did not leave its own origin.
  EXPECT_FALSE(other.requests()[0].header("Authorization"));
}

TEST_F(URLSessionTest, RedirectToOtherSchemesIsNotFollowed) {
  hub.redirect(FakeHub::filePath(repository, "a.txt"), "file:///etc/passwd");
  auto [body, response] = session.data(requestFor(hub, "a.txt"));
  // The 302 comes back as is, and the body lacks the file's text, so the redirect was not
  // followed.
  EXPECT_EQ(response.statusCode, 302);
  EXPECT_EQ(body.find("root"), std::string::npos);
}

TEST_F(URLSessionTest, EndlessRedirectsFail) {
  hub.redirect(FakeHub::filePath(repository, "a.txt"), FakeHub::filePath(repository, "a.txt"));
  std::string domain;
  // A redirect to itself ends with libcurl's too-many-redirects code.
  EXPECT_EQ(errorCodeOf([&] { session.data(requestFor(hub, "a.txt")); }, &domain),
            CURLE_TOO_MANY_REDIRECTS);
  EXPECT_EQ(domain, "URL");
}

TEST_F(URLSessionTest, TimeOutLimitsIdleTimeNotTheTransfer) {
  // Five pieces 400 ms apart take longer than the one-second time-out, but never idle that long.
  hub.slowBody(FakeHub::filePath(repository, "big.bin"), std::chrono::milliseconds(400), 5);
  // A one-second time-out set through the request.
  auto [file, response] = session.download(requestFor(hub, "big.bin", 1.0));
  EXPECT_EQ(file.size(), 300000u);
}

TEST_F(URLSessionTest, StalledTransferTimesOut) {
  // The stalled body never completes, so the one-second idle limit ends the transfer.
  hub.stallBody(FakeHub::filePath(repository, "big.bin"));
  std::string domain;
  EXPECT_EQ(errorCodeOf([&] { session.download(requestFor(hub, "big.bin", 1.0)); }, &domain),
            CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(domain, "URL");
}

TEST_F(URLSessionTest, StopRequestEndsTheTransferAndAStoppedRequestIsNotSent) {
  // Five pieces 400 ms apart, far inside the time-out: only the stop can end it early.
  hub.slowBody(FakeHub::filePath(repository, "big.bin"), std::chrono::milliseconds(400), 5);
  std::stop_source stop;
  URLRequest request = requestFor(hub, "big.bin", 600);
  request.stopToken = stop.get_token();
  std::int64_t received = 0;
  const auto stopAtFirstPiece = [&](std::int64_t written, std::int64_t) {
    received = written;
    // Stopping at the first progress report leaves received between 0 and the full 300000 bytes.
    stop.request_stop();
  };
  EXPECT_EQ(errorCodeOf([&] { session.download(request, stopAtFirstPiece); }),
            CURLE_ABORTED_BY_CALLBACK);
  EXPECT_GT(received, 0);
  EXPECT_LT(received, 300000);

  const size_t requestsBefore = hub.requests().size();
  // The token is already stopped, so the second call fails the same way without reaching the hub.
  EXPECT_EQ(errorCodeOf([&] { session.data(request); }), CURLE_ABORTED_BY_CALLBACK);
  EXPECT_EQ(hub.requests().size(), requestsBefore);
}

TEST_F(URLSessionTest, RefusedConnectionIsATransportError) {
  std::string base;
  {
    // Once this hub is destroyed its port has no listener, so connecting is refused.
    FakeHub gone(hubRoot.path());
    base = gone.baseURL();
  }
  const URLRequest request(*URL::parse(base + "/x"), 5);
  EXPECT_EQ(errorCodeOf([&] { session.data(request); }), CURLE_COULDNT_CONNECT);
}

TEST_F(URLSessionTest, ProxyOfTheRequestSchemeIsUsed) {
  FakeHub proxy(hubRoot.path());
  URLSessionConfiguration configuration;
  configuration.connectionProxyDictionary =
      ProxySettings{{}, ProxyServer{"127.0.0.1", proxy.port()}};
  const URLRequest request(
      *URL::parse("http://models.invalid" + FakeHub::filePath(repository, "a.txt")), 5);
  auto [body, response] = URLSession(configuration).data(request);
  EXPECT_EQ(body, "alpha");
  ASSERT_EQ(proxy.requests().size(), 1u);
  // The proxy receives the absolute URL as its request target.
  EXPECT_EQ(proxy.requests()[0].target,
            "http://models.invalid" + FakeHub::filePath(repository, "a.txt"));
}

TEST_F(URLSessionTest, SchemeWithoutProxyGoesDirect) {
  FakeHub proxy(hubRoot.path());
  URLSessionConfiguration configuration;
  configuration.connectionProxyDictionary =
      ProxySettings{ProxyServer{"127.0.0.1", proxy.port()}, {}};
  auto [body, response] = URLSession(configuration).data(requestFor(hub, "a.txt"));
  EXPECT_EQ(body, "alpha");
  EXPECT_EQ(hub.requests().size(), 1u);
  EXPECT_TRUE(proxy.requests().empty());
}

}  // namespace
}  // namespace platform

#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Net/TemporaryFile.h"
#include "Platform/Net/URL.h"

namespace platform {

// One proxy server, reached with plain HTTP (CONNECT for https requests).
struct ProxyServer {
  std::string host;
  int port = 0;
  bool operator==(const ProxyServer&) const = default;
};

// Proxies by request scheme. A scheme without an entry goes direct; lists of hosts to reach
// without a proxy are not consulted.
struct ProxySettings {
  std::optional<ProxyServer> https;
  std::optional<ProxyServer> http;
  bool operator==(const ProxySettings&) const = default;
};

struct URLSessionConfiguration {
  static URLSessionConfiguration defaultConfiguration() { return {}; }

  // When unset, the system's proxy settings apply (for libcurl: the proxy environment variables).
  std::optional<ProxySettings> connectionProxyDictionary;
  // Folder of the temporary files that downloads write; empty for the system's temporary folder
  // as it is at the time of each download.
  std::filesystem::path temporaryDirectory;
};

// A GET request.
struct URLRequest {
  URLRequest(URL url, double timeoutInterval)
      : url(std::move(url)), timeoutInterval(timeoutInterval) {}

  void setValue(const std::string& value, const std::string& field);
  std::optional<std::string> value(const std::string& field) const;

  URL url;
  // Longest wait for the connection or for the next byte, in seconds; a long transfer that keeps
  // receiving data never runs into it.
  double timeoutInterval;
  std::vector<std::pair<std::string, std::string>> headerFields;
  // Once a stop is requested, the transfer ends within about a second (libcurl's progress calls
  // look at it) and the call throws PlatformError, domain "URL", code CURLE_ABORTED_BY_CALLBACK;
  // a request already stopped is not sent.
  std::stop_token stopToken;
};

// The part of a resource that an answer 206 carries: bytes first to last (inclusive) of total
// bytes (-1 when the server does not know the total).
struct ContentRange {
  std::int64_t first = 0;
  std::int64_t last = -1;
  std::int64_t total = -1;
  bool operator==(const ContentRange&) const = default;
};

struct URLResponse {
  // The URL that answered, after redirects.
  std::string url;
  // False for schemes other than http and https (file URLs).
  bool isHTTP = false;
  // The HTTP status; 0 when the answer is not HTTP.
  long statusCode = 0;
  // From Content-Length; -1 when unknown.
  std::int64_t expectedContentLength = -1;
  // From the Content-Range of an answer 206 ("bytes first-last/total"); absent otherwise or when
  // the field does not parse.
  std::optional<ContentRange> contentRange;
};

// How a continued download ended (see URLSession::continueDownload).
struct ContinuedDownload {
  URLResponse response;
  // Where the body went into the file: the file's earlier size when the answer continued it, 0
  // when the body replaced the file's content, -1 when the file was left as it was (an answer
  // that is no success, or a 206 for another part than the rest of the file).
  std::int64_t writtenFrom = -1;
};

// Makes requests with libcurl. TLS peers are always verified. Redirects to http and https URLs are
// followed (up to 16); an "Authorization" header goes only to the scheme, host and port it was
// set for, and is dropped for the rest of the chain once a redirect leaves them.
//
// Transport failures throw PlatformError with domain "URL" and the libcurl error code. A session
// holds only its configuration; every call is independent and may come from any thread.
class URLSession {
 public:
  // Bytes written so far, bytes expected (-1 when the answer gives no length).
  using ProgressHandler = std::function<void(std::int64_t written, std::int64_t expected)>;

  explicit URLSession(URLSessionConfiguration configuration = {})
      : configuration_(std::move(configuration)) {}

  const URLSessionConfiguration& configuration() const { return configuration_; }

  // Reads the whole body into memory.
  std::pair<std::string, URLResponse> data(const URLRequest& request) const;

  // Streams the body into a temporary file, reporting each received piece on the calling thread.
  std::pair<TemporaryFile, URLResponse> download(const URLRequest& request,
                                                 const ProgressHandler& onProgress = {}) const;
  // The same into the given file (made or emptied), whose folder must exist: a download that
  // keeps its partial file beside where it will go, under a name of its own choosing.
  std::pair<TemporaryFile, URLResponse> download(const URLRequest& request,
                                                 const std::filesystem::path& partialFile,
                                                 const ProgressHandler& onProgress = {}) const;

  // Streams the body into the file at `file`, which may already hold the first bytes of the
  // resource: then "Range: bytes=<its size>-" asks for the rest, and the body of an answer 206
  // that starts at the file's end is appended. The body of another successful answer (2xx but
  // 206) replaces the file's content; an answer that is no success leaves the file alone. The
  // file is created (mode 0600, never through a symbolic link) when missing and stays whatever
  // the outcome: keeping, checking or removing it is the caller's business. Progress reports
  // count the bytes in the file.
  ContinuedDownload continueDownload(const URLRequest& request, const std::filesystem::path& file,
                                     const ProgressHandler& onProgress = {}) const;

 private:
  std::pair<TemporaryFile, URLResponse> downloadInto(TemporaryFile file, const URLRequest& request,
                                                     const ProgressHandler& onProgress) const;

  URLSessionConfiguration configuration_;
};

}  // namespace platform

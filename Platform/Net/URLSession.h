#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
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

 private:
  std::pair<TemporaryFile, URLResponse> downloadInto(TemporaryFile file, const URLRequest& request,
                                                     const ProgressHandler& onProgress) const;

  URLSessionConfiguration configuration_;
};

}  // namespace platform

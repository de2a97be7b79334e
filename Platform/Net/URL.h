#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// An absolute URL as libcurl's parser accepts it. The text is kept exactly as given, so requests
// go out with it unchanged; the parsed parts serve the checks that depend on where a request goes.
class URL {
 public:
  // Empty when the text does not parse as an absolute URL (no scheme, a blank or control
  // character, a port out of range, ...).
  static std::optional<URL> parse(std::string_view text);

  // Percent-encodes every byte outside the characters allowed in a URL path ("/" stays).
  static std::string percentEncodedPath(std::string_view path);

  const std::string& string() const { return text_; }
  // Lower case, e.g. "https".
  const std::string& scheme() const { return scheme_; }
  // Lower case; IPv6 addresses keep their brackets; empty for URLs without a host (file URLs).
  const std::string& host() const { return host_; }
  // The port written in the URL, if any.
  std::optional<int> port() const { return port_; }
  // The written port, else the scheme's default (80, 443), else -1.
  int effectivePort() const;

  bool isHTTPFamily() const { return scheme_ == "http" || scheme_ == "https"; }
  // localhost, 127.0.0.0/8 or ::1.
  bool isLoopback() const;
  // Same scheme, host and port: the only case in which credentials may follow a redirect.
  bool hasSameOrigin(const URL& other) const;

 private:
  std::string text_;
  std::string scheme_;
  std::string host_;
  std::optional<int> port_;
};

}  // namespace platform

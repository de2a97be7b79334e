/*
 * Parses absolute URLs with libcurl's URL API and keeps the lower-cased scheme and host and any
 * written port beside the original text. The parsed parts answer questions about where a request
 * goes: the effective port, loopback and same-origin checks. A separate helper percent-encodes
 * path text.
 */
#include "Platform/Net/URL.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace platform {
namespace {

struct CurlUrlDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
struct CurlStringDeleter {
  void operator()(char* text) const { curl_free(text); }
};

std::optional<std::string> part(CURLU* handle, CURLUPart which) {
  char* raw = nullptr;
  // A part the URL lacks, such as a port that was never written, yields nullopt; the string
  // libcurl allocates is copied and then freed.
  if (curl_url_get(handle, which, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
  std::unique_ptr<char, CurlStringDeleter> owned(raw);
  return std::string(raw);
}

std::string lowercase(std::string text) {
  // The cast to unsigned char keeps tolower defined for bytes above 127.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool isPathAllowed(unsigned char c) {
  if (std::isalnum(c)) return true;
  static constexpr std::string_view allowed = "!$&'()*+,-./:;=@_~";
  return allowed.find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::optional<URL> URL::parse(std::string_view text) {
  // The parser would stop at an embedded NUL and accept the shorter text.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  std::unique_ptr<CURLU, CurlUrlDeleter> handle(curl_url());
  if (!handle) return std::nullopt;
  const std::string copy(text);
  if (curl_url_set(handle.get(), CURLUPART_URL, copy.c_str(), 0) != CURLUE_OK) return std::nullopt;
  URL url;
  url.text_ = copy;
  url.scheme_ = lowercase(part(handle.get(), CURLUPART_SCHEME).value_or(""));
  url.host_ = lowercase(part(handle.get(), CURLUPART_HOST).value_or(""));
  // libcurl has already checked that the port is digits within range, so stoi gets a valid number
  // here.
  if (auto port = part(handle.get(), CURLUPART_PORT)) url.port_ = std::stoi(*port);
  return url;
}

std::string URL::percentEncodedPath(std::string_view path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(path.size());
  for (unsigned char c : path) {
    if (isPathAllowed(c)) {
      encoded.push_back(static_cast<char>(c));
    } else {
      encoded.push_back('%');
      // Each byte becomes two upper-case hex digits; for example, a space (0x20) becomes "%20".
      encoded.push_back(hex[c >> 4]);
      encoded.push_back(hex[c & 0xF]);
    }
  }
  return encoded;
}

int URL::effectivePort() const {
  if (port_) return *port_;
  if (scheme_ == "http") return 80;
  if (scheme_ == "https") return 443;
  return -1;
}

bool URL::isLoopback() const {
  // libcurl keeps IPv6 hosts in brackets, so "[::1]" is compared with them.
  if (host_ == "localhost" || host_ == "[::1]") return true;
  // 127.0.0.0/8 written as a dotted quad; curl has already normalised other IPv4 spellings.
  if (host_.rfind("127.", 0) != 0) return false;
  return std::all_of(host_.begin(), host_.end(),
                     [](unsigned char c) { return std::isdigit(c) || c == '.'; });
}

bool URL::hasSameOrigin(const URL& other) const {
  return scheme_ == other.scheme_ && host_ == other.host_ &&
         effectivePort() == other.effectivePort();
}

}  // namespace platform

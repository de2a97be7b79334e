/*
 * Fetches URLs with libcurl into a string, a temporary file or a file being continued, following
 * redirects itself. Each public entry builds a BodySink and calls perform. perform loops over
 * performOnce, one easy handle per hop, and drops Authorization when a hop leaves the origin.
 * During a transfer, writeBody drops redirect bodies, calls the sink's begin once for the final
 * answer and forwards its bytes. watchIdleTime aborts the transfer on a stop request or after a
 * silence longer than the time-out. After curl_easy_perform returns, a sink's exception comes
 * first, then cancellation, the idle time-out and libcurl's own error.
 */
#include "Platform/Net/URLSession.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <exception>
#include <memory>
#include <stop_token>
#include <system_error>

#include "Platform/Foundation/PlatformError.h"

namespace platform {
namespace {

constexpr int maximumRedirects = 16;

void ensureCurlReady() {
  // A function-local static runs curl_global_init once even with concurrent callers; a failed
  // result is kept, so every later call throws again.
  static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (initialised != CURLE_OK) {
    throw PlatformError("URL", initialised, curl_easy_strerror(initialised));
  }
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Where the body of the final answer goes; redirect bodies are dropped before they get here.
struct BodySink {
  // Receives each chunk with libcurl's expected content length, or -1 when that is unknown.
  std::function<void(const char* data, size_t size, std::int64_t expected)> write;
  // Called before each hop, so every request starts from an empty sink.
  std::function<void()> reset;
  // Called once before the first byte of the final answer's body, with its status and range.
  std::function<void(long status, const std::optional<ContentRange>& range)> begin;
};

struct WriteContext {
  CURL* easy;
  BodySink* sink;
  // A sink's exception is kept here and rethrown after curl_easy_perform returns, rather than
  // letting it unwind through libcurl.
  std::exception_ptr failure;
  // Idle-time watch: the transfer fails only when no data arrives for this long.
  std::chrono::steady_clock::duration idleLimit;
  std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
  // The byte count seen at the previous progress call; any change counts as activity.
  curl_off_t lastReceived = 0;
  bool idleTimedOut = false;
  // The request's stop token, looked at while the transfer runs.
  std::stop_token stop;
  // Set when the stop token aborted the transfer, so the abort is reported as a cancellation
  // rather than a libcurl error.
  bool cancelled = false;
  // Whether the final answer's body has started.
  bool begun = false;
};

struct Answer {
  URLResponse response;
  std::optional<std::string> redirectTarget;
};

bool isRedirectStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// With following turned off, libcurl still reports the Location it would go to, resolved against
// the current URL.
std::optional<std::string> redirectTarget(CURL* easy, long status) {
  if (!isRedirectStatus(status)) return std::nullopt;
  char* location = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || !location) {
    return std::nullopt;
  }
  return std::string(location);
}

// One number of a Content-Range field; the whole text must be digits.
std::optional<std::int64_t> rangeNumber(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // An empty text, a trailing non-digit as in "12a", and a value too large for int64 each give
  // nullopt.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "bytes first-last/total" or "bytes first-last/*"; the server's text is checked, never trusted.
std::optional<ContentRange> parseContentRange(std::string_view text) {
  constexpr std::string_view unit = "bytes ";
  if (text.substr(0, unit.size()) != unit) return std::nullopt;
  text.remove_prefix(unit.size());
  const size_t dash = text.find('-');
  const size_t slash = text.find('/');
  // A slash before the dash cannot form first-last/total.
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
    return std::nullopt;
  }
  const auto first = rangeNumber(text.substr(0, dash));
  const auto last = rangeNumber(text.substr(dash + 1, slash - dash - 1));
  const std::string_view totalText = text.substr(slash + 1);
  const auto total = totalText == "*" ? std::optional<std::int64_t>(-1) : rangeNumber(totalText);
  if (!first || !last || !total || *last < *first || (*total >= 0 && *last >= *total)) {
    return std::nullopt;
  }
  return ContentRange{*first, *last, *total};
}

std::optional<ContentRange> contentRangeOf(CURL* easy, long status) {
  // Only a 206 answer carries a range that matters; with request -1, libcurl reads the headers of
  // the last response, which is the answer being written.
  if (status != 206) return std::nullopt;
  curl_header* header = nullptr;
  if (curl_easy_header(easy, "Content-Range", 0, CURLH_HEADER, -1, &header) != CURLHE_OK ||
      header == nullptr || header->value == nullptr) {
    return std::nullopt;
  }
  return parseContentRange(header->value);
}

size_t writeBody(char* data, size_t size, size_t count, void* userData) {
  auto* context = static_cast<WriteContext*>(userData);
  long status = 0;
  curl_easy_getinfo(context->easy, CURLINFO_RESPONSE_CODE, &status);
  // A redirect's bytes are reported as taken so the transfer completes, but they never reach the
  // sink.
  if (redirectTarget(context->easy, status)) return size * count;
  curl_off_t expected = -1;
  curl_easy_getinfo(context->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
  try {
    // The context is created anew for each hop, and redirect hops never get this far, so begin
    // runs at most once per request, for the final answer only.
    if (!context->begun) {
      context->begun = true;
      if (context->sink->begin) context->sink->begin(status, contentRangeOf(context->easy, status));
    }
    context->sink->write(data, size * count, expected);
    return size * count;
  } catch (...) {
    context->failure = std::current_exception();
    // Taking fewer bytes than offered makes libcurl stop with a write error; performOnce then
    // rethrows the stored exception instead.
    return 0;  // makes libcurl stop with a write error
  }
}

// libcurl calls this repeatedly during the transfer, also while nothing arrives, which is what
// lets silence be measured.
int watchIdleTime(void* userData, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto* context = static_cast<WriteContext*>(userData);
  if (context->stop.stop_requested()) {
    context->cancelled = true;
    return 1;  // aborts the transfer
  }
  const auto now = std::chrono::steady_clock::now();
  if (received != context->lastReceived) {
    context->lastReceived = received;
    context->lastActivity = now;
    return 0;
  }
  // For example, with a 30 s limit and the last byte at t=10 s, the first call after t=40 s aborts
  // the transfer.
  if (now - context->lastActivity <= context->idleLimit) return 0;
  context->idleTimedOut = true;
  return 1;  // aborts the transfer
}

void applyProxy(CURL* easy, const URLSessionConfiguration& configuration, const URL& url) {
  if (!configuration.connectionProxyDictionary) return;  // libcurl reads the environment itself
  const ProxySettings& proxies = *configuration.connectionProxyDictionary;
  // Schemes other than http and https, such as file, get no proxy.
  const std::optional<ProxyServer>& proxy =
      url.scheme() == "https" ? proxies.https
                              : (url.scheme() == "http" ? proxies.http : std::nullopt);
  // An explicit empty no-proxy list keeps the environment's list out, as the settings say.
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
  if (!proxy) {
    // An empty proxy string makes libcurl use no proxy at all, including one named in the
    // environment.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    return;
  }
  curl_easy_setopt(easy, CURLOPT_PROXY, proxy->host.c_str());
  curl_easy_setopt(easy, CURLOPT_PROXYPORT, static_cast<long>(proxy->port));
  curl_easy_setopt(easy, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
}

PlatformError cancelledTransfer() {
  return PlatformError("URL", CURLE_ABORTED_BY_CALLBACK, "The transfer was cancelled");
}

// The time-out bounds the wait for the connection and, through watchIdleTime, every pause
// between received bytes; a long transfer that keeps receiving never runs into it.
std::chrono::steady_clock::duration boundedTimeout(double seconds) {
  // Zero, negative, NaN or infinite time-outs become 1e7 s, and larger values are capped there, so
  // the conversion stays within the clock's integer range. For example, 30 stays 30 s.
  const double bounded = std::isfinite(seconds) && seconds > 0 ? std::min(seconds, 1e7) : 1e7;
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(bounded));
}

// One request without following redirects.
Answer performOnce(const URLSessionConfiguration& configuration, const URLRequest& request,
                   BodySink& sink) {
  const URL& url = request.url;
  const auto& headerFields = request.headerFields;
  const double timeout = request.timeoutInterval;
  // A stop requested before the hop aborts it before any connection is made.
  if (request.stopToken.stop_requested()) throw cancelledTransfer();
  ensureCurlReady();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) throw PlatformError("URL", CURLE_FAILED_INIT, curl_easy_strerror(CURLE_FAILED_INIT));
  CURL* handle = easy.get();

  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const auto& [field, value] : headerFields) {
    // "Name;" is libcurl's way of sending a header with an empty value.
    const std::string line = value.empty() ? field + ";" : field + ": " + value;
    // On failure libcurl returns null and leaves the list as it was, still owned by headers. On
    // success, ownership is released and retaken, so the pointer that remains owned is the list's
    // head.
    curl_slist* extended = curl_slist_append(headers.get(), line.c_str());
    if (!extended) throw std::bad_alloc();
    headers.release();
    headers.reset(extended);
  }

  char errorText[CURL_ERROR_SIZE] = {};
  const auto idleLimit = boundedTimeout(timeout);
  // Aggregate order: easy handle, sink, failure, idle limit.
  WriteContext context{handle, &sink, nullptr, idleLimit};
  context.stop = request.stopToken;
  curl_easy_setopt(handle, CURLOPT_URL, url.string().c_str());
  // Only these three protocols are allowed, including for a redirect target.
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https,file");
  // libcurl never follows a redirect itself, so every hop passes through perform and its origin
  // check.
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  // Keeps libcurl from using signals, which a program with several threads cannot share.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &writeBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &context);
  // At least 1 ms, because 0 would select libcurl's default connect time-out; for example, an idle
  // limit of 0.4 ms truncates to 0 and becomes 1.
  curl_easy_setopt(
      handle, CURLOPT_CONNECTTIMEOUT_MS,
      std::max<long>(
          1, static_cast<long>(
                 std::chrono::duration_cast<std::chrono::milliseconds>(idleLimit).count())));
  // Progress reporting must be on for watchIdleTime to be called at all.
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &watchIdleTime);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &context);
  applyProxy(handle, configuration, url);

  // In continueDownload this also clears writing, so only the final answer's begin can turn it on
  // again.
  sink.reset();
  const CURLcode result = curl_easy_perform(handle);
  if (context.failure) std::rethrow_exception(context.failure);
  if (context.cancelled) throw cancelledTransfer();
  if (context.idleTimedOut) {
    throw PlatformError("URL", CURLE_OPERATION_TIMEDOUT,
                        std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)) +
                            ": no data received within the request time-out");
  }
  if (result != CURLE_OK) {
    std::string message = curl_easy_strerror(result);
    // libcurl's detail text, when it filled the buffer, is added after the generic message.
    if (errorText[0] != '\0') message += std::string(": ") + errorText;
    throw PlatformError("URL", result, message);
  }

  Answer answer;
  answer.response.url = url.string();
  // A file URL gets no status or redirect target from this step.
  answer.response.isHTTP = url.isHTTPFamily();
  if (answer.response.isHTTP) {
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.response.statusCode);
    answer.redirectTarget = redirectTarget(handle, answer.response.statusCode);
  }
  curl_off_t expected = -1;
  curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
  answer.response.expectedContentLength = expected;
  answer.response.contentRange = contentRangeOf(handle, answer.response.statusCode);
  return answer;
}

bool isAuthorization(const std::string& field) {
  return strcasecmp(field.c_str(), "Authorization") == 0;
}

URLResponse perform(const URLSessionConfiguration& configuration, const URLRequest& request,
                    BodySink& sink) {
  // A copy, so that header stripping and URL changes never touch the caller's request.
  URLRequest hop = request;
  for (int redirects = 0;; ++redirects) {
    Answer answer = performOnce(configuration, hop, sink);
    if (!answer.redirectTarget) return answer.response;
    auto next = URL::parse(*answer.redirectTarget);
    // For example, a Location that does not parse, or one pointing to a file URL, is not followed,
    // and the 3xx answer is returned as it is.
    if (!next || !next->isHTTPFamily()) return answer.response;  // not followed: the 3xx stands
    // The first answer comes with redirects 0, so 16 redirects are followed and a 17th redirect
    // answer throws.
    if (redirects == maximumRedirects) {
      throw PlatformError("URL", CURLE_TOO_MANY_REDIRECTS,
                          curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS));
    }
    // The hop is compared with the one being left. Once Authorization is dropped it stays gone,
    // even if a later hop returns to the first origin.
    if (!next->hasSameOrigin(hop.url)) {
      std::erase_if(hop.headerFields,
                    [](const auto& header) { return isAuthorization(header.first); });
    }
    hop.url = std::move(*next);
  }
}

}  // namespace

// The first field equal to the name, ignoring case, gets the new value and keeps its spelling;
// otherwise a new field is appended.
void URLRequest::setValue(const std::string& value, const std::string& field) {
  for (auto& header : headerFields) {
    if (strcasecmp(header.first.c_str(), field.c_str()) == 0) {
      header.second = value;
      return;
    }
  }
  headerFields.emplace_back(field, value);
}

std::optional<std::string> URLRequest::value(const std::string& field) const {
  for (const auto& header : headerFields) {
    if (strcasecmp(header.first.c_str(), field.c_str()) == 0) return header.second;
  }
  return std::nullopt;
}

std::pair<std::string, URLResponse> URLSession::data(const URLRequest& request) const {
  std::string body;
  // No begin is given, so the body of the final answer is kept whatever its status.
  BodySink sink{[&body](const char* data, size_t size, std::int64_t) { body.append(data, size); },
                [&body] { body.clear(); }};
  URLResponse response = perform(configuration_, request, sink);
  return {std::move(body), std::move(response)};
}

std::pair<TemporaryFile, URLResponse> URLSession::download(
    const URLRequest& request, const ProgressHandler& onProgress) const {
  // An empty temporaryDirectory falls back to the system's temporary folder.
  return downloadInto(TemporaryFile::create(configuration_.temporaryDirectory.empty()
                                                ? std::filesystem::temp_directory_path()
                                                : configuration_.temporaryDirectory),
                      request, onProgress);
}

std::pair<TemporaryFile, URLResponse> URLSession::download(
    const URLRequest& request, const std::filesystem::path& partialFile,
    const ProgressHandler& onProgress) const {
  // createAt empties whatever the partial file held, so this download starts from zero.
  return downloadInto(TemporaryFile::createAt(partialFile), request, onProgress);
}

std::pair<TemporaryFile, URLResponse> URLSession::downloadInto(
    TemporaryFile file, const URLRequest& request, const ProgressHandler& onProgress) const {
  std::int64_t written = 0;
  BodySink sink{[&](const char* data, size_t size, std::int64_t expected) {
                  file.write(data, size);
                  // Counts the bytes in the file; reset truncates the file and clears this count
                  // together.
                  written += static_cast<std::int64_t>(size);
                  if (onProgress) onProgress(written, expected);
                },
                [&] {
                  file.truncate();
                  written = 0;
                }};
  URLResponse response = perform(configuration_, request, sink);
  return {std::move(file), std::move(response)};
}

namespace {

// The file a continued download writes into, opened without following a link planted in its
// place.
class ContinuedFile {
 public:
  explicit ContinuedFile(const std::filesystem::path& path) : path_(path) {
    // O_CREAT without O_TRUNC keeps existing content, and its size becomes the point to continue
    // from.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) fail("open");
    struct stat status {};
    // fstat examines the file actually opened, so a FIFO or device placed at the path is refused.
    if (::fstat(fd_, &status) != 0) fail("stat");
    if (!S_ISREG(status.st_mode)) {
      ::close(fd_);
      throw std::system_error(EINVAL, std::generic_category(),
                              "not a regular file: " + path.string());
    }
    size_ = status.st_size;
  }
  ~ContinuedFile() { ::close(fd_); }
  ContinuedFile(const ContinuedFile&) = delete;
  ContinuedFile& operator=(const ContinuedFile&) = delete;

  std::int64_t size() const { return size_; }

  // Writing starts at `offset`: the file's end to continue it, 0 to replace its content.
  void startAt(std::int64_t offset) {
    // Only a fresh start truncates; continuing at the end keeps the bytes already there.
    if (offset == 0 && ::ftruncate(fd_, 0) != 0) fail("truncate");
    if (::lseek(fd_, offset, SEEK_SET) < 0) fail("seek");
    size_ = offset;
  }

  void write(const char* data, size_t size) {
    while (size > 0) {
      const ssize_t written = ::write(fd_, data, size);
      if (written < 0) {
        if (errno == EINTR) continue;
        fail("write");
      }
      data += written;
      size -= static_cast<size_t>(written);
      // Keeps size_ at the file's end, so progress can report it directly.
      size_ += written;
    }
  }

 private:
  [[noreturn]] void fail(const char* what) const {
    throw std::system_error(errno, std::generic_category(),
                            std::string(what) + " " + path_.string());
  }

  std::filesystem::path path_;
  int fd_ = -1;
  std::int64_t size_ = 0;
};

bool isSuccess(long status) {
  return status >= 200 && status <= 299;
}

}  // namespace

ContinuedDownload URLSession::continueDownload(const URLRequest& request,
                                               const std::filesystem::path& path,
                                               const ProgressHandler& onProgress) const {
  ContinuedFile file(path);
  const std::int64_t earlier = file.size();
  URLRequest ranged = request;
  // For example, 1000 bytes on disk ask for "bytes=1000-"; an empty file sends no Range and asks
  // for everything.
  if (earlier > 0) ranged.setValue("bytes=" + std::to_string(earlier) + "-", "Range");

  ContinuedDownload result;
  bool writing = false;
  BodySink sink{[&](const char* data, size_t size, std::int64_t expected) {
                  if (!writing) return;
                  file.write(data, size);
                  if (onProgress) {
                    // A 206 answer's expected length covers only the rest of the file. For
                    // example, 1000 bytes on disk plus 500 expected report a total of 1500.
                    onProgress(file.size(), expected < 0 ? -1 : result.writtenFrom + expected);
                  }
                },
                [&] { writing = false; },
                [&](long status, const std::optional<ContentRange>& range) {
                  if (status == 206) {
                    // A 206 is used only if it starts exactly at the bytes on disk. A 206 starting
                    // elsewhere, or one arriving when nothing was asked, writes nothing.
                    writing = range && range->first == earlier && earlier > 0;
                  } else {
                    // Any other 2xx, such as a 200 from a server ignoring Range, replaces the
                    // content from zero. A non-2xx answer leaves the file untouched.
                    writing = isSuccess(status);
                  }
                  if (!writing) return;
                  result.writtenFrom = status == 206 ? earlier : 0;
                  file.startAt(result.writtenFrom);
                }};
  result.response = perform(configuration_, ranged, sink);
  // A successful answer without a body still replaces the content.
  const long status = result.response.statusCode;
  // When begin accepted no body, writtenFrom is still negative; a 2xx without a body, such as a
  // 204, then empties the file as well.
  if (result.writtenFrom < 0 && isSuccess(status) && status != 206) {
    file.startAt(0);
    result.writtenFrom = 0;
  }
  return result;
}

}  // namespace platform

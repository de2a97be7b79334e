/*
 * Runs the fake model hub over cpp-httplib. A single catch-all GET handler records each request,
 * looks up a per-path script, and then either answers from the script or serves a listing or a
 * file from the root folder. The scripts, recorded requests, digest cache and stopping flag all
 * share one mutex, because httplib calls the handler on its worker threads while tests script and
 * read from their own. File bodies go out through a content provider that reads the file piece by
 * piece, so pauses, stalls and dropped connections happen in the middle of a body. The destructor
 * raises the stopping flag to wake any paused provider before it stops the server and joins its
 * thread.
 */
#include "Tests/Support/FakeHub.h"

#include <httplib.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "Platform/Foundation/Sha256.h"
#include "Tests/Support/FileContents.h"

namespace testsupport {
namespace {

namespace fs = std::filesystem;

const std::string listingPrefix = "/api/models/";
const std::string listingMarker = "/tree/main";
const std::string fileMarker = "/resolve/main/";

// The fake serves test folders only; a path that climbs out of them is not found.
bool isContained(const std::string& relative) {
  if (relative.find('\0') != std::string::npos) return false;
  for (const auto& component : fs::path(relative)) {
    if (component == "..") return false;
  }
  return !fs::path(relative).is_absolute();
}

// "/a/b/tree/main/x" -> repository "a/b", folder "x".
std::optional<std::pair<std::string, std::string>> splitListing(const std::string& path) {
  // An rfind at position 0 is a prefix test.
  if (path.rfind(listingPrefix, 0) != 0) return std::nullopt;
  const std::string rest = path.substr(listingPrefix.size());
  const size_t marker = rest.find(listingMarker);
  if (marker == std::string::npos) return std::nullopt;
  std::string folder = rest.substr(marker + listingMarker.size());
  // After '/tree/main' only nothing or '/folder' is accepted, so '/tree/mainx' is not a listing.
  if (!folder.empty() && folder.front() != '/') return std::nullopt;
  if (!folder.empty()) folder.erase(0, 1);
  return std::make_pair(rest.substr(0, marker), folder);
}

// "/a/b/resolve/main/x/y" -> repository "a/b", file "x/y".
std::optional<std::pair<std::string, std::string>> splitFile(const std::string& path) {
  const size_t marker = path.find(fileMarker);
  if (path.empty() || path.front() != '/' || marker == std::string::npos) return std::nullopt;
  // The repository is everything between the leading slash and the first '/resolve/main/', so
  // '/a/b/resolve/main/x' gives 'a/b' and 'x'.
  return std::make_pair(path.substr(1, marker - 1), path.substr(marker + fileMarker.size()));
}

// "bytes=first-" or "bytes=first-last" within a file of `size` bytes; nothing for other forms.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parseRange(const std::string& header,
                                                                  std::uint64_t size) {
  const std::string unit = "bytes=";
  if (header.rfind(unit, 0) != 0) return std::nullopt;
  const std::string rangeText = header.substr(unit.size());
  const size_t dash = rangeText.find('-');
  // Suffix ranges such as 'bytes=-500' (dash at 0) and multiple ranges are turned away here, and
  // serveFolder then answers them with 416.
  if (dash == std::string::npos || dash == 0 || rangeText.find(',') != std::string::npos) {
    return std::nullopt;
  }
  try {
    const std::uint64_t first = std::stoull(rangeText.substr(0, dash));
    const std::string lastText = rangeText.substr(dash + 1);
    // An open end means the last byte. For an empty file, size - 1 wraps, but the test first >=
    // size below refuses every range anyway.
    const std::uint64_t last = lastText.empty() ? size - 1 : std::stoull(lastText);
    if (first >= size || last < first) return std::nullopt;
    // A last byte beyond the file is cut to its end: 'bytes=10-999' on a 100-byte file gives
    // 10..99.
    return std::make_pair(first, std::min(last, size - 1));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void answerJSON(httplib::Response& response, int status, const std::string& body) {
  response.status = status;
  response.set_content(body, "application/json");
}

}  // namespace

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    // Header names are compared without regard to case, as HTTP names are, and the first match in
    // the multimap wins.
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return std::nullopt;
}

// Every GET goes through serve. The port is bound before the thread starts, so baseURL is usable
// as soon as construction returns.
FakeHub::FakeHub(fs::path root) : root_(std::move(root)), server_(new httplib::Server) {
  server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    serve(request, response);
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ < 0) throw std::runtime_error("fake hub: cannot bind to 127.0.0.1");
  // The socket listens already, so requests queue up until the accept loop runs.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
}

FakeHub::~FakeHub() {
  {
    std::lock_guard lock(mutex_);
    // The flag is set under the mutex so that a provider waiting in pauseOrStop cannot miss it
    // between its check and its wait.
    isStopping_ = true;
  }
  stopping_.notify_all();
  // stop() only reaches a server whose accept loop has started.
  while (!server_->is_running() && thread_.joinable()) std::this_thread::yield();
  server_->stop();
  // Waits for listen_after_bind to return once stop has ended the accept loop.
  thread_.join();
}

std::string FakeHub::listingPath(const std::string& repositoryId, const std::string& folder) {
  // listingPath("a/b", "x") gives "/api/models/a/b/tree/main/x". An empty folder adds no slash,
  // which matches what splitListing accepts.
  return listingPrefix + repositoryId + listingMarker + (folder.empty() ? "" : "/" + folder);
}

std::string FakeHub::filePath(const std::string& repositoryId, const std::string& path) {
  return "/" + repositoryId + fileMarker + path;
}

std::string FakeHub::baseURL() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void FakeHub::answerStatus(const std::string& path, int status) {
  std::lock_guard lock(mutex_);
  Script script;
  script.status = status;
  script.body = R"({"error":"scripted answer"})";
  // Assignment replaces any earlier script for the path, so each scripting call undoes the others;
  // a path cannot be both slow and dropped.
  scripts_[path] = script;
}

void FakeHub::answerBody(const std::string& path, std::string body, int status) {
  std::lock_guard lock(mutex_);
  Script script;
  script.status = status;
  script.body = std::move(body);
  scripts_[path] = script;
}

void FakeHub::redirect(const std::string& path, const std::string& location, int status) {
  std::lock_guard lock(mutex_);
  Script script;
  script.status = status;
  script.location = location;
  scripts_[path] = script;
}

void FakeHub::slowBody(const std::string& path, std::chrono::milliseconds pause, int pieces) {
  std::lock_guard lock(mutex_);
  Script script;
  script.pause = pause;
  // At least one piece, so sendFile never divides by zero.
  script.pieces = std::max(1, pieces);
  scripts_[path] = script;
}

void FakeHub::stallBody(const std::string& path) {
  std::lock_guard lock(mutex_);
  Script script;
  // With two pieces, sendFile sends the first half and then waits in pauseOrStop before the
  // second.
  script.pieces = 2;
  script.stall = true;
  scripts_[path] = script;
}

void FakeHub::dropBody(const std::string& path, std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  Script script;
  script.dropAfter = bytes;
  scripts_[path] = script;
}

void FakeHub::ignoreRange(const std::string& path) {
  std::lock_guard lock(mutex_);
  Script script;
  script.ignoreRange = true;
  scripts_[path] = script;
}

void FakeHub::clearScript(const std::string& path) {
  std::lock_guard lock(mutex_);
  scripts_.erase(path);
}

std::vector<RecordedRequest> FakeHub::requests() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so callers can read it without the lock while the server keeps appending.
  return requests_;
}

std::vector<std::string> FakeHub::requestPaths() const {
  std::vector<std::string> paths;
  for (const auto& request : requests()) paths.push_back(request.path);
  return paths;
}

void FakeHub::clearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

std::optional<FakeHub::Script> FakeHub::scriptFor(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto found = scripts_.find(path);
  if (found == scripts_.end()) return std::nullopt;
  // Returned by value, so serve works on a copy after the lock is released.
  return found->second;
}

bool FakeHub::pauseOrStop(std::chrono::milliseconds pause) {
  std::unique_lock lock(mutex_);
  // True as soon as isStopping_ is set, including when it was set already; false when the pause
  // runs out.
  return stopping_.wait_for(lock, pause, [this] { return isStopping_; });
}

nlohmann::json FakeHub::listFolder(const fs::path& folder, const std::string& relative) const {
  // Entries are sorted by file name so that listings do not depend on the file system's order.
  std::vector<fs::directory_entry> entries(fs::directory_iterator(folder), {});
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  nlohmann::json listing = nlohmann::json::array();
  for (const auto& entry : entries) {
    const std::string path =
        (relative.empty() ? "" : relative + "/") + entry.path().filename().string();
    if (entry.is_directory()) {
      listing.push_back({{"type", "directory"}, {"path", path}, {"size", 0}});
    } else {
      const auto size = entry.file_size();
      listing.push_back(
          {{"type", "file"},
           {"path", path},
           {"size", size},
           {"lfs", {{"oid", digestOf(entry.path())}, {"size", size}, {"pointerSize", 134}}}});
    }
  }
  return listing;
}

std::string FakeHub::digestOf(const fs::path& file) const {
  // The size and modification time make up the stamp that decides whether a cached digest is still
  // current.
  const std::string stamp = std::to_string(fs::file_size(file)) + "@" +
                            std::to_string(fs::last_write_time(file).time_since_epoch().count());
  {
    std::lock_guard lock(mutex_);
    if (auto found = digests_.find(file.string());
        found != digests_.end() && found->second.first == stamp) {
      return found->second.second;
    }
  }
  // Hashing runs outside the lock, so two threads may hash the same file at once; the later store
  // wins with an equal value.
  std::string digest = platform::Sha256::ofFile(file);
  std::lock_guard lock(mutex_);
  digests_[file.string()] = {stamp, digest};
  return digest;
}

void FakeHub::serve(const httplib::Request& request, httplib::Response& response) {
  RecordedRequest record{request.method, request.target, request.path, {}};
  for (const auto& header : request.headers) record.headers.insert(header);
  // A proxied request names the whole URL; serve it by its path.
  if (const size_t scheme = record.path.find("://"); scheme != std::string::npos) {
    const size_t slash = record.path.find('/', scheme + 3);
    record.path = slash == std::string::npos ? "/" : record.path.substr(slash);
  }
  {
    std::lock_guard lock(mutex_);
    // Recorded before any script runs, so scripted failures and 404s show up in requests() too.
    requests_.push_back(record);
  }
  // The hub answers ranges itself, as a script says; httplib would otherwise cut every body it
  // sends, error answers included. The request is the server's own object, handed over as const.
  const_cast<httplib::Request&>(request).ranges.clear();
  // The Range is read from the recorded headers because the request's parsed ranges were just
  // cleared.
  const std::string range = record.header("Range").value_or("");

  const std::string& path = record.path;
  // A path without a script gets a default Script (status 200, no body, no pacing), so it is
  // served from the folder.
  const Script script = scriptFor(path).value_or(Script{});
  // A location takes precedence over a body: the answer then carries only the status and the
  // Location header.
  if (!script.location.empty()) {
    response.status = script.status;
    response.set_header("Location", script.location);
    return;
  }
  if (script.body) return answerJSON(response, script.status, *script.body);
  // For ignoreRange an empty range is passed, so the file goes out whole with status 200.
  serveFolder(path, script.ignoreRange ? std::string() : range, script, response);
}

void FakeHub::serveFolder(const std::string& path, const std::string& range, const Script& script,
                          httplib::Response& response) {
  if (auto listing = splitListing(path)) {
    const auto& [repository, folder] = *listing;
    const fs::path directory = root_ / repository / folder;
    // Containment is checked on the joined relative text: '/api/models/a/../../x/tree/main' yields
    // 'a/../../x/' and gets 404.
    if (!isContained(repository + "/" + folder) || !fs::is_directory(directory)) {
      return answerJSON(response, 404, R"({"error":"Entry not found"})");
    }
    return answerJSON(response, 200, listFolder(directory, folder).dump());
  }
  if (auto file = splitFile(path)) {
    const auto& [repository, relative] = *file;
    const fs::path location = root_ / repository / relative;
    if (!isContained(repository + "/" + relative) || !fs::is_regular_file(location)) {
      return answerJSON(response, 404, R"({"error":"Entry not found"})");
    }
    const std::uint64_t size = fs::file_size(location);
    // Without a Range, the part is the whole file and the status stays 200.
    FilePart part{location, 0, size};
    response.status = 200;
    if (!range.empty()) {
      const auto asked = parseRange(range, size);
      if (!asked) {
        response.set_header("Content-Range", "bytes */" + std::to_string(size));
        return answerJSON(response, 416, R"({"error":"Range not satisfiable"})");
      }
      // Both ends are inclusive: 'bytes=10-19' on a 100-byte file sends 10 bytes with
      // Content-Range 'bytes 10-19/100'.
      part = {location, asked->first, asked->second - asked->first + 1};
      response.status = 206;
      response.set_header("Content-Range", "bytes " + std::to_string(asked->first) + "-" +
                                               std::to_string(asked->second) + "/" +
                                               std::to_string(size));
    }
    return sendFile(part, script, response);
  }
  // Any path that is neither a listing nor a file gets 404.
  answerJSON(response, 404, R"({"error":"Not found"})");
}

// Streams the part from disk in the script's pieces: with pauses between them, stalling after
// the first half, or closing the connection after a number of bytes.
void FakeHub::sendFile(const FilePart& part, const Script& script, httplib::Response& response) {
  const std::uint64_t total = part.length;
  const bool paced = script.stall || script.pause.count() > 0;
  const std::uint64_t pieces = script.stall ? 2 : static_cast<std::uint64_t>(script.pieces);
  // Rounds up so the pieces cover the whole part: 10 bytes in 3 pieces go out as 4, 4 and 2. The
  // max keeps an empty part at 1.
  std::uint64_t pieceSize = std::max<std::uint64_t>(1, (total + pieces - 1) / pieces);
  // Large files go in pieces of a bounded size unless the script paces them.
  if (!paced) pieceSize = std::min<std::uint64_t>(pieceSize, 1 << 20);
  // The stream is shared into the provider, which httplib calls after sendFile returns, so the
  // file stays open for the whole body.
  auto input = std::make_shared<std::ifstream>(part.location, std::ios::binary);
  response.set_content_provider(
      total, "application/octet-stream",
      [this, input, part, pieceSize, paced, script](size_t offset, size_t,
                                                    httplib::DataSink& sink) {
        // There is no pause before the first piece. A stall waits an hour, which in effect lasts
        // until the hub stops and pauseOrStop ends the body.
        if (offset > 0 && paced) {
          const auto pause = script.stall ? std::chrono::hours(1) : script.pause;
          if (pauseOrStop(pause)) return false;
        }
        // offset is how far into the part httplib has got, so the last piece is cut to what
        // remains.
        std::uint64_t size = std::min<std::uint64_t>(pieceSize, part.length - offset);
        // dropAfter 100 on a 1000-byte file sends 100 bytes on the first call; the next call, at
        // offset 100, returns false with the body short of its Content-Length.
        if (script.dropAfter) {
          if (offset >= *script.dropAfter) return false;  // closes the connection
          size = std::min<std::uint64_t>(size, *script.dropAfter - offset);
        }
        std::string buffer(size, '\0');
        // Seeks to the part's offset plus the progress so far, so a ranged answer reads from the
        // range's start.
        input->seekg(static_cast<std::streamoff>(part.offset + offset));
        // A short read ends the body instead of sending padding.
        if (!input->read(buffer.data(), static_cast<std::streamsize>(size))) return false;
        // The write's result is passed on, so a failed write also ends the body.
        return sink.write(buffer.data(), buffer.size());
      });
}

}  // namespace testsupport

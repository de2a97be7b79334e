#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace testsupport {

// One request as the fake hub saw it.
struct RecordedRequest {
  std::string method;
  // The request target as sent: a path, or an absolute URL when the request came through a proxy.
  std::string target;
  // The decoded path that was served, with an absolute target's scheme and host removed.
  std::string path;
  std::multimap<std::string, std::string> headers;

  std::optional<std::string> header(const std::string& name) const;
};

// A model hub on 127.0.0.1 (a free port) serving the repositories below a folder:
// <root>/<organisation>/<name>/<files>. It answers the listing
// "/api/models/<repository id>/tree/main[/<folder>]" with the folder's entries as a JSON array
// (sorted by name) of {"type", "path", "size"} objects, files with "lfs": {"oid" (their SHA-256),
// "size", "pointerSize"} as the hub lists large files, and "/<repository id>/resolve/main/<path>"
// with the file, streamed from disk; a request with "Range: bytes=first-[last]" gets that part
// with status 206 and a Content-Range. Scripted answers for chosen paths stand in for rate limits,
// errors, redirects, forged listings, slow and broken links and servers that ignore ranges.
// Every request is recorded. The hub stops with the value.
class FakeHub {
 public:
  explicit FakeHub(std::filesystem::path root);
  ~FakeHub();
  FakeHub(const FakeHub&) = delete;
  FakeHub& operator=(const FakeHub&) = delete;

  static std::string listingPath(const std::string& repositoryId, const std::string& folder = "");
  static std::string filePath(const std::string& repositoryId, const std::string& path);

  // "http://127.0.0.1:<port>"
  std::string baseURL() const;
  int port() const { return port_; }
  const std::filesystem::path& root() const { return root_; }

  // Answers the path with this status and a short JSON error body.
  void answerStatus(const std::string& path, int status);
  // Answers the path with this body (for example a forged listing) instead of the folder's.
  void answerBody(const std::string& path, std::string body, int status = 200);
  // Redirects the path to the location.
  void redirect(const std::string& path, const std::string& location, int status = 302);
  // Sends the body in `pieces` parts with a pause before each part after the first.
  void slowBody(const std::string& path, std::chrono::milliseconds pause, int pieces);
  // Sends the headers and half the body, then nothing more until the hub stops.
  void stallBody(const std::string& path);
  // Sends the headers and the first `bytes` bytes of the body, then closes the connection.
  void dropBody(const std::string& path, std::uint64_t bytes);
  // Answers every request for the file with the whole file and status 200, Range or not.
  void ignoreRange(const std::string& path);
  // Serves the path from the folder again.
  void clearScript(const std::string& path);

  std::vector<RecordedRequest> requests() const;
  // The served paths in the order of arrival.
  std::vector<std::string> requestPaths() const;
  void clearRequests();

 private:
  struct Script {
    int status = 200;
    std::optional<std::string> body;
    std::string location;
    std::chrono::milliseconds pause{0};
    int pieces = 1;
    bool stall = false;
    std::optional<std::uint64_t> dropAfter;
    bool ignoreRange = false;
  };

  // The part of a file one answer sends.
  struct FilePart {
    std::filesystem::path location;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
  };

  void serve(const httplib::Request& request, httplib::Response& response);
  void serveFolder(const std::string& path, const std::string& range, const Script& script,
                   httplib::Response& response);
  void sendFile(const FilePart& part, const Script& script, httplib::Response& response);
  nlohmann::json listFolder(const std::filesystem::path& folder, const std::string& relative) const;
  // The file's SHA-256, computed once per size and modification time.
  std::string digestOf(const std::filesystem::path& file) const;
  std::optional<Script> scriptFor(const std::string& path) const;
  // Waits for the pause, or less when the hub stops; true when the hub is stopping.
  bool pauseOrStop(std::chrono::milliseconds pause);

  std::filesystem::path root_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = -1;

  mutable std::mutex mutex_;
  std::condition_variable stopping_;
  bool isStopping_ = false;
  std::map<std::string, Script> scripts_;
  std::vector<RecordedRequest> requests_;
  mutable std::map<std::string, std::pair<std::string, std::string>>
      digests_;  // key -> (stamp, digest)
};

}  // namespace testsupport

#include "Velnor/ModelStore/RepositoryDownload.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "Platform/Foundation/PlatformError.h"
#include "Platform/Foundation/Sha256.h"
#include "Velnor/ModelStore/DiskRoom.h"
#include "Velnor/ModelStore/ModelNames.h"
#include "Velnor/ModelStore/ModelRegistry.h"
#include "Velnor/Shared/CancellationError.h"
#include "Velnor/Shared/PrintableText.h"

namespace velnor {
namespace {

namespace fs = std::filesystem;
using HuggingFaceDownloadError = DownloadUtils::HuggingFaceDownloadError;
using DownloadPhase = DownloadUtils::DownloadPhase;

bool isRateLimit(long status) {
  return status == 429 || status == 503;
}
bool isSuccess(long status) {
  return status >= 200 && status <= 299;
}

std::exception_ptr httpError(long status) {
  return std::make_exception_ptr(platform::PlatformError(
      "HTTP", status,
      "The operation couldn\u2019t be completed. (HTTP error " + std::to_string(status) + ".)"));
}

// A listed path comes from the hub and becomes a path on disk: it must be relative, made of
// ordinary names only, and free of characters that mean something else on some system.
bool isSafeListedPath(const std::string& path) {
  if (path.empty() || path.front() == '/') return false;
  if (path.find('\\') != std::string::npos || path.find('\0') != std::string::npos) return false;
  size_t start = 0;
  for (;;) {
    const size_t end = path.find('/', start);
    const std::string component = path.substr(start, end - start);
    if (component.empty() || component == "." || component == "..") return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

std::string quoted(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

bool existsAt(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

// The size of what lies at the path; -1 when nothing readable does.
std::int64_t sizeAt(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? -1 : static_cast<std::int64_t>(size);
}

// A check of the transferred file that failed: the file is gone, the download failed.
HuggingFaceDownloadError rejectedFile(const std::string& printedPath, const std::string& why) {
  return HuggingFaceDownloadError::downloadFailed(
      printedPath, std::make_exception_ptr(platform::PlatformError("DownloadUtils", -1, why)));
}

// The start of an answer, for a log line: printable and short whatever the hub sent.
std::string excerpt(const std::string& body) {
  constexpr size_t kShown = 200;
  return quoted(body.substr(0, kShown)) +
         (body.size() > kShown ? " (" + std::to_string(body.size()) + " bytes)" : "");
}

// What the hub answered to a request it refused: the status and, when the answer carries one, the
// hub's own short reason ({"error": "Repository not found"}).
std::exception_ptr hubAnswer(long status, const std::string& body) {
  constexpr size_t kLongestReason = 160;
  std::string text = "The model hub answered " + std::to_string(status);
  const auto answer = nlohmann::json::parse(body, nullptr, false);
  const auto reason = answer.is_object() ? answer.find("error") : answer.end();
  if (answer.is_object() && reason != answer.end() && reason->is_string()) {
    const auto& said = reason->get_ref<const std::string&>();
    if (!said.empty() && said.size() <= kLongestReason) {
      text += " (" + PrintableText::escaped(said) + ")";
    }
  }
  return std::make_exception_ptr(platform::PlatformError("HTTP", status, text));
}

std::string lowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

const AppLogger& RepositoryDownload::logger() {
  return DownloadUtils::logger();
}

RepositoryDownload::RepositoryDownload(Repo repo, const fs::path& directory,
                                       const ProgressHandler& handler, std::stop_token stopToken)
    : repo_(repo),
      folderName_(repo.folderName()),
      remotePath_(repo.remotePath()),
      checkpointName_(ModelNames::ASR::checkpoint(repo)),
      directory_(directory),
      repositoryFolder_(directory / folderName_),
      handler_(handler),
      stopToken_(std::move(stopToken)) {}

fs::path RepositoryDownload::partialFolder(Repo repo, const fs::path& directory,
                                           std::int64_t listedSize,
                                           const std::optional<std::string>& sha256) {
  std::string identity = listedSize >= 0 ? std::to_string(listedSize) : "unsized";
  if (sha256) identity += "-" + *sha256;
  return directory / ".downloads" / repo.folderName() / identity;
}

void RepositoryDownload::removeEmptyPartialFolder(const fs::path& folder) {
  std::error_code ignored;  // a folder that is not empty stays: another download uses it
  fs::remove(folder, ignored);
  fs::remove(folder.parent_path(), ignored);
  fs::remove(folder.parent_path().parent_path(), ignored);
}

RepositoryDownload::Fetched RepositoryDownload::run() {
  try {
    logger().info("Downloading " + folderName_ + " from HuggingFace...");
    fs::create_directories(directory_);
    report(0.0, DownloadPhase::listing());
    listRoot();
    logger().info("Found " + std::to_string(checkpoint_ ? 1 : 0) + " files to download");
    if (!checkpoint_) throw HuggingFaceDownloadError::modelNotFound(checkpointName_);
    Fetched fetched = fetch(*checkpoint_);
    logger().info("Downloaded all required models for " + folderName_);
    return fetched;
  } catch (...) {
    // However the stopped transfer surfaced (the transport's abort, a wrapped failure), the
    // caller learns that it was stopped, not that the hub failed.
    checkCancellation(stopToken_);
    throw;
  }
}

// The checkpoint lies at the repository's root: no folder is listed.
void RepositoryDownload::listRoot() {
  auto request =
      DownloadUtils::authorizedRequest(ModelRegistry::apiModels(remotePath_, "tree/main"),
                                       DownloadUtils::DownloadConfig::defaultConfig().timeout);
  request.stopToken = stopToken_;
  const auto [body, response] = DownloadUtils::sharedSession().data(request);
  if (response.isHTTP && isRateLimit(response.statusCode)) {
    throw HuggingFaceDownloadError::rateLimited(static_cast<int>(response.statusCode),
                                                "Rate limited while listing files");
  }
  // An error answer is not an empty folder. The user is told what the hub answered; the answer
  // itself goes to the log.
  if (response.isHTTP && !isSuccess(response.statusCode)) {
    logger().warning("The hub answered " + std::to_string(response.statusCode) +
                     " to the list of " + remotePath_ + ": " + excerpt(body));
    throw HuggingFaceDownloadError::downloadFailed(listName(),
                                                   hubAnswer(response.statusCode, body));
  }
  nlohmann::json listing;
  try {
    listing = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& error) {
    logger().warning("The hub's list of " + remotePath_ + " cannot be read: " + error.what() +
                     "; it begins " + excerpt(body));
    throw HuggingFaceDownloadError::downloadFailed(
        listName(), std::make_exception_ptr(platform::PlatformError(
                        "DownloadUtils", -1, "The model hub's answer could not be read")));
  }
  if (!listing.is_array()) return;
  if (!std::all_of(listing.begin(), listing.end(), [](const auto& e) { return e.is_object(); })) {
    return;
  }
  for (const auto& entry : listing) visit(entry);
}

std::string RepositoryDownload::listName() const {
  return "the file list of " + remotePath_;
}

void RepositoryDownload::visit(const nlohmann::json& entry) {
  const auto path = entry.find("path");
  const auto type = entry.find("type");
  if (path == entry.end() || type == entry.end() || !path->is_string() || !type->is_string()) {
    return;
  }
  const auto& pathText = path->get_ref<const std::string&>();
  const auto& typeText = type->get_ref<const std::string&>();
  if (typeText != "directory" && typeText != "file") return;
  if (!isSafeListedPath(pathText)) {
    logger().warning("Skipping unsafe path from the listing: " + quoted(pathText));
    return;
  }
  // Only the checkpoint is kept; listed twice, its first entry counts.
  if (typeText != "file" || pathText != checkpointName_ || checkpoint_) return;
  const auto size = entry.find("size");
  const bool hasSize = size != entry.end() && size->is_number_integer();
  checkpoint_ =
      KeptFile{pathText, hasSize ? size->get<std::int64_t>() : -1, listedDigest(entry, pathText)};
}

// The hub lists a large file's SHA-256 as "lfs": {"oid": ...}. A digest that is there but not
// one is refused: it would check nothing, and it names the partial folder.
std::optional<std::string> RepositoryDownload::listedDigest(const nlohmann::json& entry,
                                                            const std::string& path) {
  const auto lfs = entry.find("lfs");
  if (lfs == entry.end() || !lfs->is_object()) return std::nullopt;
  const auto oid = lfs->find("oid");
  if (oid == lfs->end()) return std::nullopt;
  std::string digest = oid->is_string() ? lowerCase(oid->get<std::string>()) : std::string();
  if (startsWith(digest, "sha256:")) digest.erase(0, 7);
  if (!platform::Sha256::isHexDigest(digest)) {
    throw rejectedFile(PrintableText::escaped(path),
                       "The listing gives no valid SHA-256 for the file");
  }
  return digest;
}

RepositoryDownload::Fetched RepositoryDownload::fetch(const KeptFile& file) {
  // An imported checkpoint stays in the repository folder; finding it there, the import only
  // has to run again.
  const fs::path inRepository = repositoryFolder_ / file.path;
  if (existsAt(inRepository)) return {inRepository, std::nullopt};

  const fs::path folder = partialFolder(repo_, directory_, file.size, file.sha256);
  removeOtherPartials(folder);
  fs::create_directories(folder);
  // Checked by an earlier download whose import failed: the import only has to run again.
  const fs::path checked = folder / file.path;
  removeUnlessRegularFile(checked);
  if (existsAt(checked)) return {checked, folder};

  const fs::path partial = folder / (file.path + ".part");
  removeUnlessRegularFile(partial);
  if (file.size < 0) {
    // Without a listed size nothing tells whether what is there belongs to this file.
    std::error_code ignored;
    fs::remove(partial, ignored);
  }
  if (file.size == 0) {
    std::ofstream created(partial, std::ios::binary | std::ios::trunc);
  } else if (file.size < 0 || sizeAt(partial) != file.size) {
    transfer(file, partial);
  }
  verify(file, partial);
  fs::rename(partial, checked);
  logger().info("Downloaded 1/1 files");
  const std::int64_t size = std::max<std::int64_t>(file.size, 0);
  report(0.5, DownloadPhase::downloading(1, 1), size, size);
  return {checked, folder};
}

// Only a regular file can be continued or imported. Anything else there (a link, a folder, a
// pipe) would fail every later download until someone found it: it goes, a link without
// following it, and the download starts over.
void RepositoryDownload::removeUnlessRegularFile(const fs::path& path) const {
  std::error_code error;
  const auto status = fs::symlink_status(path, error);
  if (!fs::exists(status) || fs::is_regular_file(status)) return;
  logger().warning("Removing " + PrintableText::escaped(path.string()) +
                   ": it is no regular file, and the download starts over");
  fs::remove_all(path);
}

// What a download of another listed size or digest left holds another file: it can never
// continue.
void RepositoryDownload::removeOtherPartials(const fs::path& keep) const {
  std::error_code error;
  std::vector<fs::path> others;
  for (const auto& entry : fs::directory_iterator(keep.parent_path(), error)) {
    if (entry.path() != keep) others.push_back(entry.path());
  }
  for (const auto& other : others) {
    logger().info("Removing the partial download " + other.filename().string());
    fs::remove_all(other, error);
  }
}

void RepositoryDownload::transfer(const KeptFile& file, const fs::path& partial) {
  // The listed name is the hub's: printed as it is, a line break in it could forge log lines.
  const std::string printedPath = PrintableText::escaped(file.path);
  try {
    auto result = request(file, partial);
    checkAnswer(result.response, printedPath);
    if (result.response.statusCode == 206 && !continuedTheSameFile(result, file)) {
      logger().info("The hub answered with another part of " + printedPath + "; starting over");
      fs::remove(partial);
      result = request(file, partial);
      checkAnswer(result.response, printedPath);
    }
  } catch (...) {
    // What arrived stays for the next attempt to continue; a refused answer leaves nothing.
    if (sizeAt(partial) <= 0) {
      std::error_code ignored;
      fs::remove(partial, ignored);
      removeEmptyPartialFolder(partial.parent_path());
    }
    rethrowWhenTheDiskIsFull(file, partial);
    throw;
  }
}

// The disk filled up during the transfer: the partial file stays for the next attempt to continue,
// and the user learns how much room the rest needs.
void RepositoryDownload::rethrowWhenTheDiskIsFull(const KeptFile& file,
                                                  const fs::path& partial) const {
  std::error_code code;
  try {
    throw;
  } catch (const std::system_error& error) {
    if (!DiskRoom::isFull(error.code())) return;
    code = error.code();
    logger().warning(std::string("The disk is full: ") + error.what());
  } catch (...) {
    return;
  }
  std::string why = "Not enough disk space in " + directory_.string();
  if (file.size >= 0) {
    const std::int64_t rest = file.size - std::max<std::int64_t>(sizeAt(partial), 0);
    why =
        "Not enough disk space for the rest of the file: " +
        DiskRoom::shortage(static_cast<std::uint64_t>(std::max<std::int64_t>(rest, 0)), directory_);
  }
  throw HuggingFaceDownloadError::downloadFailed(
      PrintableText::escaped(file.path),
      std::make_exception_ptr(platform::PlatformError("DownloadUtils", code.value(), why)));
}

platform::ContinuedDownload RepositoryDownload::request(const KeptFile& file,
                                                        const fs::path& partial) {
  const auto url =
      ModelRegistry::resolveModel(remotePath_, platform::URL::percentEncodedPath(file.path));
  auto request =
      DownloadUtils::authorizedRequest(url, DownloadUtils::DownloadConfig::defaultConfig().timeout);
  request.stopToken = stopToken_;
  const std::int64_t earlier = std::max<std::int64_t>(sizeAt(partial), 0);
  if (earlier > 0) {
    logger().info("Continuing " + PrintableText::escaped(file.path) + " from byte " +
                  std::to_string(earlier));
  }
  auto result =
      handler_ ? DownloadUtils::continueWithProgress(request, partial, inTransferReporter(file))
               : DownloadUtils::sharedSession().continueDownload(request, partial);
  if (earlier > 0 && result.writtenFrom == 0) {
    logger().info("The hub sent " + PrintableText::escaped(file.path) + " whole; starting over");
  }
  return result;
}

void RepositoryDownload::checkAnswer(const platform::URLResponse& response,
                                     const std::string& printedPath) {
  if (!response.isHTTP) throw HuggingFaceDownloadError::invalidResponse();
  if (isRateLimit(response.statusCode)) {
    throw HuggingFaceDownloadError::rateLimited(static_cast<int>(response.statusCode),
                                                "Rate limited while downloading " + printedPath);
  }
  if (!isSuccess(response.statusCode)) {
    throw HuggingFaceDownloadError::downloadFailed(printedPath, httpError(response.statusCode));
  }
}

// A 206 continues the partial file only when it starts at the file's end and belongs to a file
// of the listed size.
bool RepositoryDownload::continuedTheSameFile(const platform::ContinuedDownload& result,
                                              const KeptFile& file) {
  const auto& range = result.response.contentRange;
  return result.writtenFrom > 0 && range && (file.size < 0 || range->total == file.size);
}

// A truncated, padded or altered file must not pass for the listed one.
void RepositoryDownload::verify(const KeptFile& file, const fs::path& partial) const {
  const std::string printedPath = PrintableText::escaped(file.path);
  const std::int64_t received = sizeAt(partial);
  std::string problem;
  if (file.size >= 0 && received != file.size) {
    problem =
        "Received " + std::to_string(received) + " bytes, expected " + std::to_string(file.size);
  } else if (file.sha256) {
    const std::string digest = platform::Sha256::ofFile(partial);
    if (digest != *file.sha256) {
      problem = "The file's SHA-256 is " + digest + ", the listing gives " + *file.sha256;
    }
  }
  if (problem.empty()) return;
  std::error_code ignored;
  fs::remove(partial, ignored);
  removeEmptyPartialFolder(partial.parent_path());
  logger().warning("Removed the downloaded " + printedPath + ": " + problem);
  throw rejectedFile(printedPath, problem);
}

platform::URLSession::ProgressHandler RepositoryDownload::inTransferReporter(
    const KeptFile& file) const {
  const std::int64_t total = file.size;
  return [this, total](std::int64_t written, std::int64_t) {
    if (total < 1) return;
    // The bytes a hub sends may exceed the listed size.
    const std::int64_t received = std::min(written, total);
    const double fraction = 0.5 * static_cast<double>(received) / static_cast<double>(total);
    report(fraction, DownloadPhase::downloading(0, 1), received, total);
  };
}

void RepositoryDownload::report(double fraction, DownloadPhase phase, std::int64_t receivedBytes,
                                std::int64_t totalBytes) const {
  if (handler_) {
    handler_(
        DownloadUtils::DownloadProgress{fraction, std::move(phase), receivedBytes, totalBytes});
  }
}

}  // namespace velnor

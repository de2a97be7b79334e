#include "Velnor/ModelStore/RepositoryDownload.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

#include "Platform/Foundation/PlatformError.h"
#include "Velnor/ModelStore/ModelNames.h"
#include "Velnor/ModelStore/ModelRegistry.h"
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

// The listing of a folder must only lead further down, or a hub could send the walk in circles.
bool isBelow(const std::string& path, const std::string& folder) {
  return folder.empty() || (path.size() > folder.size() + 1 && path.rfind(folder + "/", 0) == 0);
}

std::string quoted(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

bool existsAt(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

}  // namespace

const AppLogger& RepositoryDownload::logger() {
  return DownloadUtils::logger();
}

RepositoryDownload::RepositoryDownload(Repo repo, const fs::path& directory,
                                       const std::optional<std::string>& variant,
                                       const ProgressHandler& handler)
    : folderName_(repo.folderName()),
      remotePath_(repo.remotePath()),
      repositoryFolder_(directory / folderName_),
      directory_(directory),
      repo_(repo),
      requiredNames_(ModelNames::getRequiredModelNames(repo, variant)),
      handler_(handler) {
  for (const auto& name : requiredNames_) prefixes_.push_back(name + "/");
}

fs::path RepositoryDownload::partialFilePath(const fs::path& directory, Repo repo,
                                             const std::string& listedPath) {
  return directory / ".downloads" / repo.folderName() / (listedPath + ".part");
}

// One download of a repository at a time: what lies in its partial folder now was left by a
// transfer that never ended.
void RepositoryDownload::removeStalePartialFiles() {
  std::error_code error;
  fs::remove_all(directory_ / ".downloads" / folderName_, error);
  if (error) logger().warning("Could not remove partial downloads: " + error.message());
}

void RepositoryDownload::run() {
  logger().info("Downloading " + folderName_ + " from HuggingFace...");
  fs::create_directories(repositoryFolder_);
  removeStalePartialFiles();
  report(0.0, DownloadPhase::listing());
  listDirectory("");
  logger().info("Found " + std::to_string(kept_.size()) + " files to download");
  totalBytes_ = listedTotal();
  for (size_t i = 0; i < kept_.size(); ++i) fetch(i);
  for (const auto& name : requiredNames_) {
    if (!existsAt(repositoryFolder_ / name)) throw HuggingFaceDownloadError::modelNotFound(name);
  }
  removeStalePartialFiles();
  std::error_code ignored;  // removed only when no other repository's download left anything
  fs::remove(directory_ / ".downloads", ignored);
  logger().info("Downloaded all required models for " + folderName_);
}

// The sizes come from the hub: two huge ones must not wrap the total around.
std::int64_t RepositoryDownload::listedTotal() const {
  constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
  std::int64_t total = 0;
  for (const auto& file : kept_) {
    const std::int64_t size = std::max<std::int64_t>(file.size, 0);
    if (size > most - total) {
      throw HuggingFaceDownloadError::downloadFailed(
          remotePath_,
          std::make_exception_ptr(platform::PlatformError(
              "DownloadUtils", -1,
              "The listed file sizes add up to more than " + std::to_string(most) + " bytes")));
    }
    total += size;
  }
  return total;
}

void RepositoryDownload::listDirectory(const std::string& folder) {
  const std::string endpoint = folder.empty() ? "tree/main" : "tree/main/" + folder;
  const auto request =
      DownloadUtils::authorizedRequest(ModelRegistry::apiModels(remotePath_, endpoint),
                                       DownloadUtils::DownloadConfig::defaultConfig().timeout);
  const auto [body, response] = DownloadUtils::sharedSession().data(request);
  if (response.isHTTP && isRateLimit(response.statusCode)) {
    throw HuggingFaceDownloadError::rateLimited(static_cast<int>(response.statusCode),
                                                "Rate limited while listing files");
  }
  // An error answer is not an empty folder.
  if (response.isHTTP && !isSuccess(response.statusCode)) {
    throw HuggingFaceDownloadError::downloadFailed(PrintableText::escaped(endpoint),
                                                   httpError(response.statusCode));
  }
  const auto listing = nlohmann::json::parse(body);
  if (!listing.is_array()) return;
  if (!std::all_of(listing.begin(), listing.end(), [](const auto& e) { return e.is_object(); })) {
    return;
  }
  for (const auto& entry : listing) visit(entry, folder);
}

void RepositoryDownload::visit(const nlohmann::json& entry, const std::string& folder) {
  const auto path = entry.find("path");
  const auto type = entry.find("type");
  if (path == entry.end() || type == entry.end() || !path->is_string() || !type->is_string()) {
    return;
  }
  const auto& pathText = path->get_ref<const std::string&>();
  const auto& typeText = type->get_ref<const std::string&>();
  if (typeText != "directory" && typeText != "file") return;
  if (!isSafeListedPath(pathText) || (typeText == "directory" && !isBelow(pathText, folder))) {
    logger().warning("Skipping unsafe path from the listing: " + quoted(pathText));
    return;
  }
  if (typeText == "directory") {
    if (shouldEnter(pathText)) listDirectory(pathText);
  } else if (shouldKeep(pathText)) {
    const auto size = entry.find("size");
    const bool hasSize = size != entry.end() && size->is_number_integer();
    kept_.push_back({pathText, hasSize ? size->get<std::int64_t>() : -1});
  }
}

bool RepositoryDownload::shouldEnter(const std::string& path) const {
  if (prefixes_.empty()) return true;
  return std::any_of(prefixes_.begin(), prefixes_.end(), [&](const std::string& prefix) {
    return startsWith(path, prefix) || startsWith(prefix, path + "/");
  });
}

bool RepositoryDownload::shouldKeep(const std::string& path) const {
  if (prefixes_.empty() || endsWith(path, ".json") || endsWith(path, ".txt")) return true;
  return std::any_of(prefixes_.begin(), prefixes_.end(),
                     [&](const std::string& prefix) { return startsWith(path, prefix); });
}

bool RepositoryDownload::staysInside(const fs::path& destination) const {
  std::error_code error;
  const auto root = fs::weakly_canonical(repositoryFolder_, error);
  if (error) return false;
  const auto parent = fs::weakly_canonical(destination.parent_path(), error);
  if (error) return false;
  const auto relative = parent.lexically_relative(root);
  return !relative.empty() && *relative.begin() != "..";
}

void RepositoryDownload::fetch(size_t index) {
  const KeptFile& file = kept_[index];
  const std::int64_t countedSize = std::max<std::int64_t>(file.size, 0);
  const fs::path destination = repositoryFolder_ / file.path;
  if (!staysInside(destination)) {
    logger().warning("Skipping unsafe path from the listing: " + quoted(file.path));
    return;
  }
  if (existsAt(destination)) {
    downloadedBytes_ += countedSize;
    return;
  }
  fs::create_directories(destination.parent_path());
  if (file.size == 0) {
    std::ofstream created(destination, std::ios::binary);
    return;
  }
  auto temporary = transfer(index);
  std::error_code ignored;  // the move below decides
  fs::remove(destination, ignored);
  temporary.moveTo(destination);
  downloadedBytes_ += countedSize;

  const size_t position = index + 1;
  if (position % 10 == 0 || position == kept_.size()) {
    logger().info("Downloaded " + std::to_string(position) + "/" + std::to_string(kept_.size()) +
                  " files");
  }
  report(downloadedFraction(position),
         DownloadPhase::downloading(static_cast<int>(position), static_cast<int>(kept_.size())));
}

platform::TemporaryFile RepositoryDownload::transfer(size_t index) {
  const KeptFile& file = kept_[index];
  const auto url =
      ModelRegistry::resolveModel(remotePath_, platform::URL::percentEncodedPath(file.path));
  const auto request =
      DownloadUtils::authorizedRequest(url, DownloadUtils::DownloadConfig::defaultConfig().timeout);
  const fs::path partial = partialFilePath(directory_, repo_, file.path);
  fs::create_directories(partial.parent_path());
  auto [temporary, response] =
      handler_ ? DownloadUtils::downloadWithProgress(request, partial, inTransferReporter(index))
               : DownloadUtils::sharedSession().download(request, partial);
  if (!response.isHTTP) throw HuggingFaceDownloadError::invalidResponse();
  // The listed name is the hub's: printed as it is, a line break in it could forge log lines.
  const std::string printedPath = PrintableText::escaped(file.path);
  if (isRateLimit(response.statusCode)) {
    throw HuggingFaceDownloadError::rateLimited(static_cast<int>(response.statusCode),
                                                "Rate limited while downloading " + printedPath);
  }
  if (!isSuccess(response.statusCode)) {
    throw HuggingFaceDownloadError::downloadFailed(printedPath, httpError(response.statusCode));
  }
  // A truncated or padded body must not pass for the listed file.
  const auto received = static_cast<std::int64_t>(temporary.size());
  if (file.size >= 0 && received != file.size) {
    throw HuggingFaceDownloadError::downloadFailed(
        printedPath, std::make_exception_ptr(platform::PlatformError(
                         "DownloadUtils", -1,
                         "Received " + std::to_string(received) + " bytes, expected " +
                             std::to_string(file.size))));
  }
  return std::move(temporary);
}

platform::URLSession::ProgressHandler RepositoryDownload::inTransferReporter(size_t index) {
  const std::int64_t before = downloadedBytes_;
  const int position = static_cast<int>(index);
  const int total = static_cast<int>(kept_.size());
  return [this, before, position, total](std::int64_t written, std::int64_t) {
    if (totalBytes_ < 1) return;
    // Summed as doubles: the bytes a hub sends may exceed the listed size.
    const double fraction = 0.5 * (static_cast<double>(before) + static_cast<double>(written)) /
                            static_cast<double>(totalBytes_);
    report(std::min(fraction, 0.5), DownloadPhase::downloading(position, total));
  };
}

double RepositoryDownload::downloadedFraction(size_t position) const {
  if (totalBytes_ > 0) {
    return 0.5 * static_cast<double>(downloadedBytes_) / static_cast<double>(totalBytes_);
  }
  return 0.5 * static_cast<double>(position) / static_cast<double>(kept_.size());
}

void RepositoryDownload::report(double fraction, DownloadPhase phase) const {
  if (handler_) handler_(DownloadUtils::DownloadProgress{fraction, std::move(phase)});
}

}  // namespace velnor

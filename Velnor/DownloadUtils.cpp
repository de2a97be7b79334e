/*
 * Shared helpers for fetching model files from the configured hub. It provides typed download
 * errors with their message text, one process-wide session and logger, and a bearer token read
 * from the environment. The token is attached only to requests for the hub's origin over https or
 * loopback http. Downloads whose response is not HTTP are refused. localizedDescription turns any
 * captured exception into readable text, which downloadFailed puts into its message.
 */
#include "Velnor/DownloadUtils.h"

#include <cstdlib>

#include "Platform/Foundation/PlatformError.h"
#include "Velnor/ModelRegistry.h"

namespace velnor {

using HuggingFaceDownloadError = DownloadUtils::HuggingFaceDownloadError;

const DownloadUtils::DownloadConfig& DownloadUtils::DownloadConfig::defaultConfig() {
  // A function-local static, built once on first use and then shared by every caller.
  static const DownloadConfig instance;
  return instance;
}

HuggingFaceDownloadError HuggingFaceDownloadError::rateLimited(int statusCode,
                                                               std::string message) {
  HuggingFaceDownloadError error(Code::rateLimited,
                                 "Hugging Face rate limit encountered: " + message);
  error.statusCode_ = statusCode;
  // message_ keeps the raw text, without the prefix that the description adds.
  error.message_ = std::move(message);
  return error;
}

HuggingFaceDownloadError HuggingFaceDownloadError::downloadFailed(std::string path,
                                                                  std::exception_ptr underlying) {
  HuggingFaceDownloadError error(
      Code::downloadFailed,
      "Failed to download " + path + ": " + DownloadUtils::localizedDescription(underlying));
  error.path_ = std::move(path);
  error.underlying_ = std::move(underlying);
  return error;
}

HuggingFaceDownloadError HuggingFaceDownloadError::modelNotFound(std::string path) {
  HuggingFaceDownloadError error(Code::modelNotFound, "Model file not found: " + path);
  error.path_ = std::move(path);
  return error;
}

HuggingFaceDownloadError HuggingFaceDownloadError::invalidResponse() {
  return HuggingFaceDownloadError(Code::invalidResponse,
                                  "Received an invalid response from Hugging Face.");
}

const AppLogger& DownloadUtils::logger() {
  static const AppLogger instance("DownloadUtils");
  return instance;
}

std::string DownloadUtils::localizedDescription(std::exception_ptr error) {
  // A null pointer yields "Unknown error" without being rethrown.
  if (!error) return "Unknown error";
  try {
    std::rethrow_exception(error);
  } catch (const platform::PlatformError& failure) {
    return failure.localizedDescription();
  } catch (const ModelRegistry::Error& failure) {
    return failure.localizedDescription();
  } catch (const HuggingFaceDownloadError& failure) {
    return failure.localizedDescription();
  } catch (const std::exception& failure) {
    return failure.what();
  } catch (...) {
    return "Unknown error";
  }
}

const platform::URLSession& DownloadUtils::sharedSession() {
  static const platform::URLSession session = ModelRegistry::configuredSession();
  return session;
}

std::optional<std::string> DownloadUtils::huggingFaceToken() {
  // The first variable in this order that is set and non-empty wins; an empty value passes on to
  // the next name.
  for (const char* name : {"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return std::string(value);
  }
  return std::nullopt;
}

platform::URLRequest DownloadUtils::authorizedRequest(const platform::URL& url, double timeout) {
  platform::URLRequest request(url, timeout);
  const auto token = huggingFaceToken();
  if (!token) return request;
  // The token is a secret of the configured hub: never for another host, never in the clear
  // except on this machine.
  const auto hub = platform::URL::parse(ModelRegistry::baseURL());
  // A base URL that does not parse sends no token at all.
  const bool isHub = hub && hub->hasSameOrigin(url);
  // Plain http qualifies only for a loopback address.
  const bool isPrivate = url.scheme() == "https" || (url.scheme() == "http" && url.isLoopback());
  if (isHub && isPrivate) request.setValue("Bearer " + *token, "Authorization");
  return request;
}

std::pair<platform::TemporaryFile, platform::URLResponse> DownloadUtils::downloadWithProgress(
    const platform::URLRequest& request, const platform::URLSession::ProgressHandler& onProgress) {
  // Each download gets a new session built from the shared configuration, rather than the shared
  // session itself.
  const platform::URLSession session(sharedSession().configuration());
  auto result = session.download(request, onProgress);
  // A response that is not HTTP is refused as invalid, even when a file was downloaded.
  if (!result.second.isHTTP) throw HuggingFaceDownloadError::invalidResponse();
  return result;
}

}  // namespace velnor

#pragma once

#include <optional>
#include <string>

#include "Platform/Net/URL.h"
#include "Platform/Net/URLSession.h"
#include "Velnor/Shared/AppLogger.h"
#include "Velnor/Shared/CodedError.h"

namespace velnor {

// Where model-hub requests go and the session they go through: the hub's base address (from the
// environment or the public hub), the listing and file addresses, and sessions with the proxies
// that "https_proxy" and "http_proxy" name.
class ModelRegistry {
 public:
  enum class ErrorCode { invalidURL };

  // description() and what(): "Invalid URL construction: <text>". The type has no user text of
  // its own, so its localized description is the platform's generic one.
  class Error : public CodedError<ErrorCode> {
   public:
    static Error invalidURL(std::string text);

    // The text that did not parse.
    const std::string& text() const { return text_; }

   private:
    Error(Code code, std::string text);

    std::string text_;
  };

  ModelRegistry() = delete;

  // "REGISTRY_URL", else "MODEL_REGISTRY_URL" (an empty value counts as set), else the public
  // hub; used unchanged and read afresh at every call.
  static std::string baseURL();
  // base + "/api/models/" + repository id + "/" + path; throws Error when that does not parse.
  static platform::URL apiModels(const std::string& repositoryId, const std::string& path);
  // base + "/" + repository id + "/resolve/main/" + path; throws Error when that does not parse.
  static platform::URL resolveModel(const std::string& repositoryId, const std::string& path);
  // A new session on the default configuration, with the proxies of the environment when any.
  static platform::URLSession configuredSession();

 private:
  static const AppLogger& logger();
  static platform::URL joinedURL(const std::string& text);
  static std::optional<platform::ProxySettings> configureProxySettings();
  static std::optional<platform::ProxyServer> parseProxyURL(const std::string& value,
                                                            const std::string& type);
};

}  // namespace velnor

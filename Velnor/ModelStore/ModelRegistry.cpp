#include "Velnor/ModelStore/ModelRegistry.h"

#include <cstdlib>

#include "Velnor/Shared/PrintableText.h"

namespace velnor {
namespace {

const char* const publicHubURL = "https://huggingface.co";

std::optional<std::string> environmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// A proxy value may carry "user:password@"; log lines show it without that part. The password
// may hold "/", "?" or "#" when the value is malformed, so everything up to the last "@" goes.
std::string withoutCredentials(const std::string& value) {
  const size_t schemeEnd = value.find("://");
  const size_t authorityStart = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
  const size_t at = value.rfind('@');
  if (at == std::string::npos || at < authorityStart) return value;
  return value.substr(0, authorityStart) + "***" + value.substr(at);
}

}  // namespace

ModelRegistry::Error::Error(Code code, std::string text)
    : CodedError(code, "Invalid URL construction: " + text,
                 "The operation couldn\u2019t be completed. (Velnor.ModelRegistry.Error error 0.)"),
      text_(std::move(text)) {}

// The text may hold a name the hub listed: escaped, it cannot forge lines where it is printed.
ModelRegistry::Error ModelRegistry::Error::invalidURL(std::string text) {
  return Error(Code::invalidURL, PrintableText::escaped(text));
}

const AppLogger& ModelRegistry::logger() {
  static const AppLogger instance("ModelRegistry");
  return instance;
}

std::string ModelRegistry::baseURL() {
  if (auto value = environmentValue("REGISTRY_URL")) return *value;
  if (auto value = environmentValue("MODEL_REGISTRY_URL")) return *value;
  return publicHubURL;
}

platform::URL ModelRegistry::joinedURL(const std::string& text) {
  auto url = platform::URL::parse(text);
  if (!url) throw Error::invalidURL(text);
  return *url;
}

platform::URL ModelRegistry::apiModels(const std::string& repositoryId, const std::string& path) {
  return joinedURL(baseURL() + "/api/models/" + repositoryId + "/" + path);
}

platform::URL ModelRegistry::resolveModel(const std::string& repositoryId,
                                          const std::string& path) {
  return joinedURL(baseURL() + "/" + repositoryId + "/resolve/main/" + path);
}

platform::URLSession ModelRegistry::configuredSession() {
  auto configuration = platform::URLSessionConfiguration::defaultConfiguration();
  if (auto proxies = configureProxySettings()) configuration.connectionProxyDictionary = proxies;
  return platform::URLSession(std::move(configuration));
}

std::optional<platform::ProxySettings> ModelRegistry::configureProxySettings() {
  platform::ProxySettings settings;
  if (auto value = environmentValue("https_proxy")) settings.https = parseProxyURL(*value, "HTTPS");
  if (auto value = environmentValue("http_proxy")) settings.http = parseProxyURL(*value, "HTTP");
  if (!settings.https && !settings.http) return std::nullopt;
  return settings;
}

std::optional<platform::ProxyServer> ModelRegistry::parseProxyURL(const std::string& value,
                                                                  const std::string& type) {
  // Only the host and port are used; credentials in the value are neither used nor logged.
  auto url = platform::URL::parse(value);
  if (!url || url->host().empty() || !url->port()) {
    logger().warning("Invalid " + type + " proxy URL: " + withoutCredentials(value));
    return std::nullopt;
  }
  logger().info("Configured " + type + " proxy: " + url->host() + ":" +
                std::to_string(*url->port()));
  return platform::ProxyServer{url->host(), *url->port()};
}

}  // namespace velnor

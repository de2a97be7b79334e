/*
 * Runs one update check per checker. The constructor starts checkForUpdates, which fetches the
 * manifest through the shared HTTP client and passes the answer to handleAnswer. handleAnswer
 * checks the status, the JSON and its "version" text, compares that with the running version and
 * publishes the outcome through latestVersion_, updateAvailable_ and their signals. A shared alive
 * flag, cleared by the destructor, lets a request still in flight end without touching a destroyed
 * checker.
 */
#include "Sources/Updates/UpdateChecker.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include "Platform/Desktop/Logging/ConsoleLog.h"
#include "Sources/App/ApplicationInfo.h"
#include "Sources/Updates/UpdateAddresses.h"
#include "Sources/Updates/VersionComparison.h"

namespace murmel {

using platform::ConsoleLog;

namespace {

void printFailure(const QString& reason) {
  ConsoleLog::out(("⚠️ Version check failed: " + reason).toStdString());
}

// The manifest's version as the banner may show it: short, and printable text only (no line
// breaks or control characters that could forge log lines or lay out the banner).
bool isShowableVersion(const QString& version) {
  // Length counts UTF-16 code units, so at most 64 of them pass. Any surrogate unit rejects the
  // text, which keeps out every character beyond the basic plane.
  if (version.isEmpty() || version.size() > UpdateChecker::maxVersionLength) return false;
  for (QChar c : version) {
    if (!c.isPrint() || c.isSurrogate()) return false;
  }
  return true;
}

}  // namespace

UpdateChecker::Settings UpdateChecker::buildSettings() {
  return {.manifestUrl = UpdateAddresses::manifest(),
          .productPage = UpdateAddresses::productPage(),
          .currentVersion = ApplicationInfo::version()};
}

UpdateChecker::UpdateChecker(platform::HttpClient& http, Settings settings, QObject* parent)
    : QObject(parent), http_(http), settings_(std::move(settings)) {
  // With "0" as the running version, any manifest version that has a positive number compares as
  // newer.
  if (settings_.currentVersion.isEmpty()) settings_.currentVersion = QStringLiteral("0");
  (void)checkForUpdates();
}

UpdateChecker::~UpdateChecker() {
  *alive_ = false;
}

platform::Task<> UpdateChecker::checkForUpdates() {
  if (!settings_.manifestUrl) co_return;
  checking_ = true;
  // This local copy lives in the coroutine frame. After the await it is the only thing read before
  // members are touched.
  std::shared_ptr<bool> alive = alive_;
  platform::HttpResult result = co_await http_.get(*settings_.manifestUrl, settings_.limits);
  if (!*alive) co_return;
  handleAnswer(result);
  checking_ = false;
  emit checkFinished();
}

void UpdateChecker::handleAnswer(const platform::HttpResult& result) {
  // Each failure only logs and returns. The published state keeps its earlier values, and
  // checkForUpdates still clears checking_ and emits checkFinished.
  if (result.error) return printFailure(*result.error);
  // An error page is no manifest, whatever its body says.
  if (result.status < 200 || result.status > 299) {
    return printFailure(QStringLiteral("HTTP status %1").arg(result.status));
  }
  QJsonParseError parseError;
  QJsonDocument document = QJsonDocument::fromJson(result.body, &parseError);
  if (parseError.error != QJsonParseError::NoError) return printFailure(parseError.errorString());
  if (!document.isObject()) return;
  QJsonValue version = document.object().value(QStringLiteral("version"));
  if (!version.isString() || !isShowableVersion(version.toString())) return;

  const QString latest = version.toString();
  const QString& current = settings_.currentVersion;
  if (isNewerVersion(latest, current)) {
    latestVersion_ = latest;
    emit latestVersionChanged();
    setUpdateAvailable(true);
    ConsoleLog::out(("🔔 Update available: " + current + " → " + latest).toStdString());
  } else {
    setUpdateAvailable(false);
    ConsoleLog::out(("✅ App is up to date (" + current + ")").toStdString());
  }
}

// Emits only on a real change, so a second result with the same outcome stays silent.
void UpdateChecker::setUpdateAvailable(bool available) {
  if (available == updateAvailable_) return;
  updateAvailable_ = available;
  emit updateAvailableChanged(available);
}

}  // namespace murmel

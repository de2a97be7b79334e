#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

#include "Platform/Desktop/Http/HttpClient.h"
#include "Platform/MainLoop/Task.h"

namespace murmel {

// Asks once per run whether the maker has published a newer version: fetches a small JSON
// manifest whose "version" names the latest one and compares it with the running version. The
// main window's banner shows the outcome and links to the product page; nothing is downloaded.
class UpdateChecker final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool updateAvailable READ updateAvailable NOTIFY updateAvailableChanged)
  Q_PROPERTY(std::optional<QString> latestVersion READ latestVersion NOTIFY latestVersionChanged)

 public:
  struct Settings {
    // No address: no request is made.
    std::optional<QUrl> manifestUrl;
    // The banner's link; never taken from the manifest.
    std::optional<QUrl> productPage;
    // The running version; "0" when empty.
    QString currentVersion;
    platform::HttpLimits limits = {.maxBodyBytes = 64 * 1024, .timeout = 30};
  };

  // A manifest version longer than this, or with characters that are not printable, is not one.
  static constexpr qsizetype maxVersionLength = 64;

  // The addresses and the version of this build.
  static Settings buildSettings();

  // Starts the check at once.
  UpdateChecker(platform::HttpClient& http, Settings settings, QObject* parent = nullptr);
  ~UpdateChecker() override;
  Q_DISABLE_COPY_MOVE(UpdateChecker)

  bool updateAvailable() const { return updateAvailable_; }
  // The manifest's version, set only when it is newer than the running one.
  std::optional<QString> latestVersion() const { return latestVersion_; }
  std::optional<QUrl> productPage() const { return settings_.productPage; }
  // True while the check runs; checkFinished() follows its end, whatever the outcome.
  bool isChecking() const { return checking_; }

  // Fetches the manifest and publishes the outcome; never fails.
  platform::Task<> checkForUpdates();

 signals:
  void updateAvailableChanged(bool updateAvailable);
  void latestVersionChanged();
  void checkFinished();

 private:
  void handleAnswer(const platform::HttpResult& result);
  void setUpdateAvailable(bool available);

  platform::HttpClient& http_;
  Settings settings_;
  bool updateAvailable_ = false;
  std::optional<QString> latestVersion_;
  bool checking_ = false;
  // The request outlives a checker destroyed meanwhile; it then touches nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace murmel

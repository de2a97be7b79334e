#pragma once

#include <QObject>
#include <QString>
#include <optional>

#include "Sources/Recognition/ModelState.h"
#include "Sources/Recognition/ParakeetModelVersion.h"

namespace platform {
class PreferencesStore;
}

namespace murmel {

class ModelStore;

// The user's model choice and where that model stands: state, progress and status text for the
// models page, and the small-letters flag that each recording start sets. It loads nothing: the
// recognizer's model loading writes the state while it runs.
class ModelManager final : public QObject {
  Q_OBJECT
  Q_PROPERTY(
      murmel::ModelState modelState READ modelState WRITE setModelState NOTIFY modelStateChanged)
  Q_PROPERTY(double downloadProgress READ downloadProgress WRITE setDownloadProgress NOTIFY
                 downloadProgressChanged)
  Q_PROPERTY(qint64 receivedBytes READ receivedBytes NOTIFY receivedBytesChanged)
  Q_PROPERTY(qint64 totalBytes READ totalBytes NOTIFY totalBytesChanged)
  Q_PROPERTY(
      QString errorMessage READ errorMessage WRITE setErrorMessage NOTIFY errorMessageChanged)
  Q_PROPERTY(bool shouldMurmel READ shouldMurmel WRITE setShouldMurmel NOTIFY shouldMurmelChanged)
  Q_PROPERTY(murmel::ParakeetModelVersion selectedModelVersion READ selectedModelVersion WRITE
                 setSelectedModelVersion NOTIFY selectedModelVersionChanged)

 public:
  static constexpr const char* selectedModelVersionKey = "selectedModelVersion";

  // Reads the stored choice (an unknown text leaves v2) and checks the cache for it.
  ModelManager(platform::PreferencesStore& preferences, ModelStore& store,
               QObject* parent = nullptr);
  Q_DISABLE_COPY_MOVE(ModelManager)

  ModelState modelState() const { return modelState_; }
  double downloadProgress() const { return downloadProgress_; }
  // While the model's files are fetched: the bytes received so far and the whole download's
  // size, as the hub lists it; a total of 0 when nothing is known.
  qint64 receivedBytes() const { return receivedBytes_; }
  qint64 totalBytes() const { return totalBytes_; }
  // The status line ("Downloading model files...", "Initializing model...") or the failure text;
  // empty when there is nothing to say.
  QString errorMessage() const { return errorMessage_; }
  bool shouldMurmel() const { return shouldMurmel_; }
  ParakeetModelVersion selectedModelVersion() const { return selectedModelVersion_; }

  void setModelState(ModelState state);
  void setDownloadProgress(double progress);
  void setDownloadedBytes(qint64 received, qint64 total);
  void setErrorMessage(const QString& message);
  void setShouldMurmel(bool shouldMurmel);
  // Changes the choice only; the models page then saves it and checks the cache.
  void setSelectedModelVersion(ParakeetModelVersion version);

  // ready when the selected version is the one the recognizer has loaded, else downloaded or
  // notDownloaded from the cache's contents; progress and status text stay as they are.
  void checkCachedModelState();
  // Stores the selected version's raw value.
  void saveModelPreference();

  // The version the recognizer has loaded and initialised, set by its model loading.
  std::optional<ParakeetModelVersion> loadedVersion() const { return loadedVersion_; }
  void setLoadedVersion(std::optional<ParakeetModelVersion> version) { loadedVersion_ = version; }

  // Whether every file of the version is in the model cache.
  bool isCached(ParakeetModelVersion version) const;

 signals:
  void modelStateChanged();
  void downloadProgressChanged();
  void receivedBytesChanged();
  void totalBytesChanged();
  void errorMessageChanged();
  void shouldMurmelChanged();
  void selectedModelVersionChanged();

 private:
  platform::PreferencesStore& preferences_;
  ModelStore& store_;
  ModelState modelState_ = ModelState::notDownloaded;
  double downloadProgress_ = 0;
  qint64 receivedBytes_ = 0;
  qint64 totalBytes_ = 0;
  QString errorMessage_;
  bool shouldMurmel_ = true;
  ParakeetModelVersion selectedModelVersion_ = ParakeetModelVersion::v2;
  std::optional<ParakeetModelVersion> loadedVersion_;
};

}  // namespace murmel

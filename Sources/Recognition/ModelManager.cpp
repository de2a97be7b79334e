/*
 * Holds the model choice and its status for the models page. The constructor restores the stored
 * choice and sets the state from the cache. Each setter stores its value and emits its signal only
 * when the value differs. The loader writes state, progress, bytes and status text while a load
 * runs, and checkCachedModelState later recomputes the state from the loaded version and the
 * cache.
 */
#include "Sources/Recognition/ModelManager.h"

#include "Platform/Desktop/Preferences/PreferenceReader.h"
#include "Platform/Desktop/Preferences/PreferencesStore.h"
#include "Sources/Recognition/EngineError.h"
#include "Sources/Recognition/ModelStore.h"

namespace murmel {

ModelManager::ModelManager(platform::PreferencesStore& preferences, ModelStore& store,
                           QObject* parent)
    : QObject(parent), preferences_(preferences), store_(store) {
  platform::PreferenceReader stored(preferences_);
  if (auto raw = stored.stringValue(QLatin1String(selectedModelVersionKey))) {
    if (auto version = ParakeetModelVersion::fromRawValue(*raw)) selectedModelVersion_ = *version;
  }
  // Runs after the stored choice is restored because it checks the cache for
  // selectedModelVersion_; loadedVersion_ is still empty here, so the state comes from the cache
  // alone.
  checkCachedModelState();
}

void ModelManager::setModelState(ModelState state) {
  if (modelState_ == state) return;
  modelState_ = state;
  emit modelStateChanged();
}

void ModelManager::setDownloadProgress(double progress) {
  if (downloadProgress_ == progress) return;
  downloadProgress_ = progress;
  emit downloadProgressChanged();
}

// The two counts are compared and signalled apart, so a report with a new received count but the
// same total emits only receivedBytesChanged.
void ModelManager::setDownloadedBytes(qint64 received, qint64 total) {
  if (receivedBytes_ != received) {
    receivedBytes_ = received;
    emit receivedBytesChanged();
  }
  if (totalBytes_ != total) {
    totalBytes_ = total;
    emit totalBytesChanged();
  }
}

void ModelManager::setErrorMessage(const QString& message) {
  if (errorMessage_ == message) return;
  errorMessage_ = message;
  emit errorMessageChanged();
}

void ModelManager::setShouldMurmel(bool shouldMurmel) {
  if (shouldMurmel_ == shouldMurmel) return;
  shouldMurmel_ = shouldMurmel;
  emit shouldMurmelChanged();
}

void ModelManager::setSelectedModelVersion(ParakeetModelVersion version) {
  if (selectedModelVersion_ == version) return;
  selectedModelVersion_ = version;
  emit selectedModelVersionChanged();
}

bool ModelManager::isCached(ParakeetModelVersion version) const {
  const auto asrVersion = version.asrVersion();
  try {
    return store_.modelsExist(store_.cacheDirectory(asrVersion), asrVersion);
  } catch (const EngineError&) {
    // A cache that cannot be looked into holds nothing usable; the load will say why.
    return false;
  }
}

void ModelManager::checkCachedModelState() {
  // A version that is still loaded stays ready when the user switches away and back to it.
  if (loadedVersion_ == selectedModelVersion_) {
    setModelState(ModelState::ready);
    return;
  }
  setModelState(isCached(selectedModelVersion_) ? ModelState::downloaded
                                                : ModelState::notDownloaded);
}

void ModelManager::saveModelPreference() {
  // The text written is the raw value that fromRawValue matches in the constructor, so the choice
  // survives a restart.
  preferences_.setString(QLatin1String(selectedModelVersionKey), selectedModelVersion_.rawValue());
}

}  // namespace murmel

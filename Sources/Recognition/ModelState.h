#pragma once

#include <QMetaType>

namespace murmel {

// Where the selected model version stands.
enum class ModelState {
  notDownloaded,  // some file of the version is missing from the model cache
  downloaded,     // every file is cached; the version is not the loaded one
  downloading,    // being fetched from the model hub
  loading,        // being loaded from the cache
  ready,          // loaded, with a batch recogniser initialised on it
  error,          // the last load failed; the model manager's errorMessage says why
};

}  // namespace murmel

Q_DECLARE_METATYPE(murmel::ModelState)

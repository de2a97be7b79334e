#pragma once

#include <QString>
#include <optional>

#include "Platform/Desktop/Preferences/PreferencesStore.h"

namespace platform {

// Typed reads of the user's settings for the components that apply them. A value stored with
// another type than the setting's (written by hand, or by another program) counts as absent, so
// the setting takes its default; unlike an absent value, it is named in one line, so that the
// user learns why the setting is not theirs. The stored value stays as it is until the setting is
// changed.
class PreferenceReader {
 public:
  explicit PreferenceReader(const PreferencesStore& store) : store_(store) {}

  std::optional<bool> boolValue(const QString& key) const;
  std::optional<qint64> integerValue(const QString& key) const;
  std::optional<QString> stringValue(const QString& key) const;

 private:
  // Says so when something is stored under the key although the typed read found nothing.
  template <typename T>
  std::optional<T> checked(const QString& key, std::optional<T> value, const char* expected) const;

  const PreferencesStore& store_;
};

}  // namespace platform

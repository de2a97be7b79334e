#pragma once

#include <QString>
#include <optional>
#include <utility>

#include "Platform/Desktop/Preferences/PreferenceReader.h"
#include "Platform/Desktop/Preferences/PreferencesStore.h"

namespace murmel {

// How a setting's type is kept in the preferences store: a boolean as a boolean; an enumeration
// as its raw value (RawValueStorage), where a number that names no case counts as absent.
template <typename T>
struct SettingStorage;

template <>
struct SettingStorage<bool> {
  static std::optional<bool> read(const platform::PreferenceReader& reader, const QString& key) {
    return reader.boolValue(key);
  }
  static bool write(platform::PreferencesStore& store, const QString& key, bool value) {
    return store.setBool(key, value);
  }
};

template <typename Enum, std::optional<Enum> (*fromRaw)(qint64)>
struct RawValueStorage {
  static std::optional<Enum> read(const platform::PreferenceReader& reader, const QString& key) {
    std::optional<qint64> raw = reader.integerValue(key);
    return raw ? fromRaw(*raw) : std::nullopt;
  }
  static bool write(platform::PreferencesStore& store, const QString& key, Enum value) {
    return store.setInteger(key, static_cast<qint64>(value));
  }
};

// One stored setting: its key, its default and the store that keeps it, read and written with
// the setting's own type. It holds no value of its own: the owner keeps the value it runs with.
template <typename T>
class SettingValue {
 public:
  SettingValue(platform::PreferencesStore& store, QString key, T defaultValue)
      : store_(store), key_(std::move(key)), default_(defaultValue) {}

  const QString& key() const { return key_; }
  T defaultValue() const { return default_; }

  // What is stored, when it is a value of the setting's type. A value of another type counts as
  // absent and is named in one line; it stays in the store until the setting is written.
  std::optional<T> stored() const {
    return SettingStorage<T>::read(platform::PreferenceReader(store_), key_);
  }
  // The stored value, else the default.
  T read() const { return stored().value_or(default_); }
  // False when the store could not keep the value.
  bool write(T value) { return SettingStorage<T>::write(store_, key_, value); }

 private:
  platform::PreferencesStore& store_;
  QString key_;
  T default_;
};

}  // namespace murmel

#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace platform {

// The user's settings, kept by key. Reads are typed: a value stored with another type reads as
// absent, and booleans, integers, strings and data are kept apart. A write returns false when the
// value could not be saved; the value then stays as it was in the store.
class PreferencesStore {
 public:
  virtual ~PreferencesStore() = default;

  virtual std::optional<bool> boolValue(const QString& key) const = 0;
  virtual std::optional<qint64> integerValue(const QString& key) const = 0;
  virtual std::optional<QString> stringValue(const QString& key) const = 0;
  virtual std::optional<QByteArray> dataValue(const QString& key) const = 0;
  virtual bool contains(const QString& key) const = 0;
  virtual QStringList keys() const = 0;

  virtual bool setBool(const QString& key, bool value) = 0;
  virtual bool setInteger(const QString& key, qint64 value) = 0;
  virtual bool setString(const QString& key, const QString& value) = 0;
  virtual bool setData(const QString& key, const QByteArray& value) = 0;
  virtual bool remove(const QString& key) = 0;
  // Stores a copy of whatever is under `from`, of any kind (also one that no typed read
  // returns), under `to`. False when nothing is stored under `from` or the copy cannot be saved.
  virtual bool copyValue(const QString& from, const QString& to) = 0;
};

}  // namespace platform

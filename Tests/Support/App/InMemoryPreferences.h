#pragma once

#include <QMap>
#include <QVariant>

#include "Platform/Desktop/Preferences/PreferencesStore.h"

namespace testsupport {

// Preferences held in memory, with the typed reads of the real store. Writes can be made to fail
// to test what the application does when a setting cannot be saved.
class InMemoryPreferences final : public platform::PreferencesStore {
 public:
  std::optional<bool> boolValue(const QString& key) const override;
  std::optional<qint64> integerValue(const QString& key) const override;
  std::optional<QString> stringValue(const QString& key) const override;
  std::optional<QByteArray> dataValue(const QString& key) const override;
  bool contains(const QString& key) const override { return values_.contains(key); }
  QStringList keys() const override { return values_.keys(); }

  bool setBool(const QString& key, bool value) override { return store(key, value); }
  bool setInteger(const QString& key, qint64 value) override { return store(key, value); }
  bool setString(const QString& key, const QString& value) override { return store(key, value); }
  bool setData(const QString& key, const QByteArray& value) override { return store(key, value); }
  bool remove(const QString& key) override;
  bool copyValue(const QString& from, const QString& to) override;

  // A value of a kind that no typed read returns (a list, a fraction, null in the file).
  void setOtherValue(const QString& key, const QVariant& value) { values_.insert(key, value); }
  // The value as stored, of whatever kind.
  QVariant storedValue(const QString& key) const { return values_.value(key); }

  void failWrites(bool fail) { failWrites_ = fail; }
  int writeCount() const { return writeCount_; }

 private:
  bool store(const QString& key, const QVariant& value);
  QMap<QString, QVariant> values_;
  bool failWrites_ = false;
  int writeCount_ = 0;
};

}  // namespace testsupport

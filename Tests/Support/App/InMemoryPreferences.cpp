/*
 * Preferences stored as variants in a map. The typed reads return a value only when its stored
 * type matches exactly. Writes can be made to fail without changing anything; writeCount() counts
 * only the writes that succeed.
 */
#include "Tests/Support/App/InMemoryPreferences.h"

namespace testsupport {

namespace {
template <typename T>
std::optional<T> typed(const QMap<QString, QVariant>& values, const QString& key) {
  auto found = values.find(key);
  // No conversion is done: an int stored through setOtherValue does not read back as qint64, and
  // "1" does not read back as bool.
  if (found == values.end() || found->metaType() != QMetaType::fromType<T>()) return std::nullopt;
  return found->value<T>();
}
}  // namespace

std::optional<bool> InMemoryPreferences::boolValue(const QString& key) const {
  return typed<bool>(values_, key);
}

std::optional<qint64> InMemoryPreferences::integerValue(const QString& key) const {
  return typed<qint64>(values_, key);
}

std::optional<QString> InMemoryPreferences::stringValue(const QString& key) const {
  return typed<QString>(values_, key);
}

std::optional<QByteArray> InMemoryPreferences::dataValue(const QString& key) const {
  return typed<QByteArray>(values_, key);
}

bool InMemoryPreferences::store(const QString& key, const QVariant& value) {
  // A failing write leaves the values and the count unchanged.
  if (failWrites_) return false;
  values_.insert(key, value);
  ++writeCount_;
  return true;
}

bool InMemoryPreferences::remove(const QString& key) {
  if (failWrites_) return false;
  // Still counts as a write when the key was absent.
  values_.remove(key);
  ++writeCount_;
  return true;
}

bool InMemoryPreferences::copyValue(const QString& from, const QString& to) {
  auto found = values_.find(from);
  // A missing source is reported as a failure and nothing is written.
  if (found == values_.end()) return false;
  QVariant value = *found;  // a copy: storing may move the map's entries
  return store(to, value);
}

}  // namespace testsupport

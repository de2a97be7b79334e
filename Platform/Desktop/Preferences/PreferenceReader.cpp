/*
 * Wraps the store's typed reads and adds one console line when a key holds a value of the wrong
 * kind; each typed read passes through checked with words naming the kind it expects.
 */
#include "Platform/Desktop/Preferences/PreferenceReader.h"

#include "Platform/Desktop/Logging/ConsoleLog.h"

namespace platform {

template <typename T>
std::optional<T> PreferenceReader::checked(const QString& key, std::optional<T> value,
                                           const char* expected) const {
  // contains is asked only after a miss, so a missing key stays silent, while a present one of
  // another kind, such as text read as a boolean, is reported on each such read.
  if (!value && store_.contains(key)) {
    ConsoleLog::out("⚠️  The stored setting \"" + key.toStdString() + "\" is not " + expected +
                    "; using its default");
  }
  return value;
}

std::optional<bool> PreferenceReader::boolValue(const QString& key) const {
  return checked(key, store_.boolValue(key), "true or false");
}

std::optional<qint64> PreferenceReader::integerValue(const QString& key) const {
  return checked(key, store_.integerValue(key), "a whole number");
}

std::optional<QString> PreferenceReader::stringValue(const QString& key) const {
  return checked(key, store_.stringValue(key), "text");
}

}  // namespace platform

#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <optional>

#include "Velnor/ModelStore/AsrModelVersion.h"

namespace murmel {

// The model the user picks: the English-only v2 or the multilingual v3. Its raw value is the
// text shown in the picker and stored in the preferences.
class ParakeetModelVersion {
 public:
  enum Value { v2, v3Multilingual };

  constexpr ParakeetModelVersion(Value value = v2) : value_(value) {}
  constexpr operator Value() const { return value_; }

  // In the order the models page lists them.
  static QList<ParakeetModelVersion> allCases();
  // Only the two raw values exactly as written give a version.
  static std::optional<ParakeetModelVersion> fromRawValue(const QString& rawValue);

  QString rawValue() const;
  QString displayName() const { return rawValue(); }
  QString id() const { return rawValue(); }
  QString language() const;
  // The size of the download.
  QString size() const;
  velnor::AsrModelVersion asrVersion() const;

 private:
  Value value_;
};

}  // namespace murmel

Q_DECLARE_METATYPE(murmel::ParakeetModelVersion)

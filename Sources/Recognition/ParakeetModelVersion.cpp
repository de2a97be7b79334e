#include "Sources/Recognition/ParakeetModelVersion.h"

namespace murmel {

QList<ParakeetModelVersion> ParakeetModelVersion::allCases() {
  return {v2, v3Multilingual};
}

std::optional<ParakeetModelVersion> ParakeetModelVersion::fromRawValue(const QString& rawValue) {
  for (ParakeetModelVersion version : allCases()) {
    if (version.rawValue() == rawValue) return version;
  }
  return std::nullopt;
}

QString ParakeetModelVersion::rawValue() const {
  return value_ == v2 ? QStringLiteral("V2 (English)")
                      : QStringLiteral("V3 (Multilingual - 100+ Languages)");
}

QString ParakeetModelVersion::language() const {
  return value_ == v2
             ? QStringLiteral("English Only")
             : QStringLiteral("100+ Languages (including English, Russian, Spanish, etc.)");
}

// The download: the model maker's checkpoint, 2.47 GB (v2) and 2.51 GB (v3), which the CPU
// runtime runs as it is, in float32.
QString ParakeetModelVersion::size() const {
  return QStringLiteral("~2.5 GB");
}

velnor::AsrModelVersion ParakeetModelVersion::asrVersion() const {
  return value_ == v2 ? velnor::AsrModelVersion::v2 : velnor::AsrModelVersion::v3;
}

}  // namespace murmel

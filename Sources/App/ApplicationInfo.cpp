/*
 * Returns fixed identity strings: the id and the version come from build-time macros, and the rest
 * are literals.
 */
#include "Sources/App/ApplicationInfo.h"

namespace murmel {

QString ApplicationInfo::applicationId() {
  return QStringLiteral(MURMEL_APPLICATION_ID);
}

QString ApplicationInfo::formerApplicationId() {
  return QStringLiteral("com.tolvek.murmel.mac");
}

QString ApplicationInfo::programName() {
  return QStringLiteral("murmel");
}

QString ApplicationInfo::version() {
  return QStringLiteral(MURMEL_VERSION);
}

}  // namespace murmel

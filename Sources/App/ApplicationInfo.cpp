#include "Sources/App/ApplicationInfo.h"

namespace murmel {

QString ApplicationInfo::applicationId() {
  return QStringLiteral("com.tolvek.murmel.mac");
}

QString ApplicationInfo::version() {
  return QStringLiteral(MURMEL_VERSION);
}

}  // namespace murmel

#include "Velnor/Shared/SystemInfoReporter.h"

#include "Velnor/Shared/SystemInfo.h"

namespace velnor {

SystemInfoReporter& SystemInfoReporter::shared() {
  // Never destroyed: model loads may still run while static objects are torn down.
  static SystemInfoReporter* const instance = new SystemInfoReporter();
  return *instance;
}

bool SystemInfoReporter::didLog() const {
  std::lock_guard lock(mutex_);
  return didLog_;
}

void SystemInfoReporter::logIfNeeded(const AppLogger& logger) {
  {
    std::lock_guard lock(mutex_);
    if (didLog_) return;
    didLog_ = true;
  }
  logger.info("Host environment: " + SystemInfo::summary());
}

}  // namespace velnor

#pragma once

#include <mutex>

#include "Velnor/Shared/AppLogger.h"

namespace velnor {

// Makes the host line appear once per process however many loads ask for it, from any thread.
class SystemInfoReporter {
 public:
  static SystemInfoReporter& shared();

  bool didLog() const;

  // Logs "Host environment: " and the summary at info level through the logger, the first time
  // only.
  void logIfNeeded(const AppLogger& logger);

 private:
  SystemInfoReporter() = default;

  mutable std::mutex mutex_;
  bool didLog_ = false;
};

}  // namespace velnor

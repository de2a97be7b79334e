/*
 * Hands out one shared default TdtConfig.
 */
#include "Velnor/ASR/TDT/TdtConfig.h"

namespace velnor {

const TdtConfig& TdtConfig::defaultConfig() {
  // A function-local static is initialised once, on first call, even across threads.
  static const TdtConfig config{};
  return config;
}

}  // namespace velnor

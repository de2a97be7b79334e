/*
 * Provides the single default ASRConfig, built on first use and shared.
 */
#include "Velnor/ASR/ASRConfig.h"

namespace velnor {

const ASRConfig& ASRConfig::defaultConfig() {
  static const ASRConfig config{};
  return config;
}

}  // namespace velnor

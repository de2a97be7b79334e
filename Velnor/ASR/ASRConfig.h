#pragma once

#include "Velnor/ASR/TDT/TdtConfig.h"

namespace velnor {

// Settings of the batch recogniser.
struct ASRConfig {
  // Samples per second of the input; sample counts divided by it give durations in seconds.
  int sampleRate = 16000;
  TdtConfig tdtConfig = TdtConfig::defaultConfig();
  // Carried with the settings; nothing reads it.
  bool streamingEnabled = true;
  // Samples (30 s at 16 kHz); carried with the settings, nothing reads it.
  int streamingThreshold = 480000;

  // The settings with every default, made once; what the application uses.
  static const ASRConfig& defaultConfig();

  bool operator==(const ASRConfig&) const = default;
};

}  // namespace velnor

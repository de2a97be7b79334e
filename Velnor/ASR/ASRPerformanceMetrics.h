#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace velnor {

// Timing and resource figures of one transcription. Declared and serialisable; the recogniser
// leaves it out of its results.
struct ASRPerformanceMetrics {
  double preprocessorTime = 0;          // seconds in the preprocessor
  double encoderTime = 0;               // seconds in the encoder
  double decoderTime = 0;               // seconds in decoding
  double totalProcessingTime = 0;       // seconds for the whole transcription
  float rtfx = 0;                       // speed as a multiple of real time
  float peakMemoryMB = 0;               // peak memory in megabytes
  std::optional<float> gpuUtilization;  // percent; absent when not measured

  bool operator==(const ASRPerformanceMetrics&) const = default;
};

// Keys are the field names; "gpuUtilization" is written only when present and may be missing,
// every other key is required.
void to_json(nlohmann::json& json, const ASRPerformanceMetrics& metrics);
void from_json(const nlohmann::json& json, ASRPerformanceMetrics& metrics);

}  // namespace velnor

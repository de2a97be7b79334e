/*
 * Converts ASRPerformanceMetrics to and from JSON. Writing passes each number through
 * JsonCoding::number with its key name and writes gpuUtilization only when it holds a value.
 * Reading requires the six other keys.
 */
#include "Velnor/ASR/ASRPerformanceMetrics.h"

#include "Velnor/Shared/JsonCoding.h"

namespace velnor {

void to_json(nlohmann::json& json, const ASRPerformanceMetrics& metrics) {
  // Built aside and moved in at the end, so that a refused value leaves nothing half-made.
  auto object = nlohmann::json::object();
  object["preprocessorTime"] = JsonCoding::number(metrics.preprocessorTime, "preprocessorTime");
  object["encoderTime"] = JsonCoding::number(metrics.encoderTime, "encoderTime");
  object["decoderTime"] = JsonCoding::number(metrics.decoderTime, "decoderTime");
  object["totalProcessingTime"] =
      JsonCoding::number(metrics.totalProcessingTime, "totalProcessingTime");
  object["rtfx"] = JsonCoding::number(metrics.rtfx, "rtfx");
  object["peakMemoryMB"] = JsonCoding::number(metrics.peakMemoryMB, "peakMemoryMB");
  // Left out when empty, so reading it back gives nullopt again.
  if (metrics.gpuUtilization) {
    object["gpuUtilization"] = JsonCoding::number(*metrics.gpuUtilization, "gpuUtilization");
  }
  json = std::move(object);
}

void from_json(const nlohmann::json& json, ASRPerformanceMetrics& metrics) {
  // at throws on a missing key and get throws on a wrong type. Fields are set one by one, so
  // earlier ones stay assigned when a later one throws.
  metrics.preprocessorTime = json.at("preprocessorTime").get<double>();
  metrics.encoderTime = json.at("encoderTime").get<double>();
  metrics.decoderTime = json.at("decoderTime").get<double>();
  metrics.totalProcessingTime = json.at("totalProcessingTime").get<double>();
  metrics.rtfx = json.at("rtfx").get<float>();
  metrics.peakMemoryMB = json.at("peakMemoryMB").get<float>();
  metrics.gpuUtilization = JsonCoding::optional<float>(json, "gpuUtilization");
}

}  // namespace velnor

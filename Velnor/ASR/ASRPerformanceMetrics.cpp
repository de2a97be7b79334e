#include "Velnor/ASR/ASRPerformanceMetrics.h"

#include "Velnor/Shared/JsonCoding.h"

namespace velnor {

void to_json(nlohmann::json& json, const ASRPerformanceMetrics& metrics) {
  json = nlohmann::json::object();
  json["preprocessorTime"] = JsonCoding::number(metrics.preprocessorTime, "preprocessorTime");
  json["encoderTime"] = JsonCoding::number(metrics.encoderTime, "encoderTime");
  json["decoderTime"] = JsonCoding::number(metrics.decoderTime, "decoderTime");
  json["totalProcessingTime"] =
      JsonCoding::number(metrics.totalProcessingTime, "totalProcessingTime");
  json["rtfx"] = JsonCoding::number(metrics.rtfx, "rtfx");
  json["peakMemoryMB"] = JsonCoding::number(metrics.peakMemoryMB, "peakMemoryMB");
  if (metrics.gpuUtilization) {
    json["gpuUtilization"] = JsonCoding::number(*metrics.gpuUtilization, "gpuUtilization");
  }
}

void from_json(const nlohmann::json& json, ASRPerformanceMetrics& metrics) {
  metrics.preprocessorTime = json.at("preprocessorTime").get<double>();
  metrics.encoderTime = json.at("encoderTime").get<double>();
  metrics.decoderTime = json.at("decoderTime").get<double>();
  metrics.totalProcessingTime = json.at("totalProcessingTime").get<double>();
  metrics.rtfx = json.at("rtfx").get<float>();
  metrics.peakMemoryMB = json.at("peakMemoryMB").get<float>();
  metrics.gpuUtilization = JsonCoding::optional<float>(json, "gpuUtilization");
}

}  // namespace velnor

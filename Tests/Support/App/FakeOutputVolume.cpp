/*
 * Output devices held in a map by uid, answering the platform volume interface from that map.
 * While `answering` is false every query returns nothing and every write fails. A device whose
 * `levels` list is empty cannot be read or written. Successful writes change the stored levels and
 * are logged in `writes`.
 */
#include "Tests/Support/App/FakeOutputVolume.h"

#include <algorithm>

namespace testsupport {

std::optional<QString> FakeOutputVolume::defaultOutputDevice() {
  if (!answering) return std::nullopt;
  return defaultDevice;
}

std::optional<std::vector<float>> FakeOutputVolume::channelVolumes(const QString& device) {
  if (!answering) return std::nullopt;
  auto found = devices.find(device);
  if (found == devices.end() || found->second.levels.empty()) return std::nullopt;
  return found->second.levels;
}

bool FakeOutputVolume::setChannelVolumes(const QString& device, const std::vector<float>& levels) {
  auto found = devices.find(device);
  if (!answering || found == devices.end() || found->second.levels.empty() || levels.empty()) {
    return false;
  }
  std::vector<float>& current = found->second.levels;
  // Matching channel counts are copied one to one. Otherwise the loudest channel is brought to the
  // loudest requested level and the rest keep their ratios: {0.5, 0.25} written with {0.8} becomes
  // {0.8, 0.4}. If every channel is at 0, all are set to the target.
  if (levels.size() == current.size()) {
    current = levels;
  } else {
    float highest = *std::max_element(current.begin(), current.end());
    float target = *std::max_element(levels.begin(), levels.end());
    for (float& level : current) level = highest > 0 ? level * target / highest : target;
  }
  // Logs the levels as requested, not as stored after scaling.
  writes.emplace_back(device, levels);
  return true;
}

std::optional<QString> FakeOutputVolume::deviceName(const QString& device) {
  auto found = devices.find(device);
  if (!answering || found == devices.end()) return std::nullopt;
  return found->second.name;
}

std::optional<platform::OutputTransportInfo> FakeOutputVolume::transport(const QString& device) {
  auto found = devices.find(device);
  if (!answering || found == devices.end()) return std::nullopt;
  return found->second.transport;
}

}  // namespace testsupport

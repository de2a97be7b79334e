/*
 * Stores the pre-dim output volume as compact JSON with a device string and a channels array, and
 * reads it back only when every field passes the checks in decoded.
 */
#include "Sources/Audio/SavedVolume.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>

namespace murmel {

float SavedVolume::level() const {
  // For channels {0.4, 0.7} this gives 0.7; with no channels it gives 0.
  return channels.empty() ? 0.0f : *std::max_element(channels.begin(), channels.end());
}

QByteArray SavedVolume::encoded() const {
  QJsonArray levels;
  for (float channel : channels) levels.append(static_cast<double>(channel));
  QJsonObject object{{"device", device}, {"channels", levels}};
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<SavedVolume> SavedVolume::decoded(const QByteArray& text) {
  QJsonParseError error;
  QJsonDocument document = QJsonDocument::fromJson(text, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  QJsonObject object = document.object();
  QJsonValue device = object.value("device");
  QJsonValue levels = object.value("channels");
  // A missing or empty device name rejects the whole text.
  if (!device.isString() || device.toString().isEmpty() || !levels.isArray()) return std::nullopt;
  SavedVolume volume{.device = device.toString(), .channels = {}};
  for (const QJsonValue& level : levels.toArray()) {
    if (!level.isDouble()) return std::nullopt;
    double value = level.toDouble();
    // One bad level rejects the whole record instead of being skipped.
    if (!std::isfinite(value) || value < 0 || value > maxLevel) return std::nullopt;
    volume.channels.push_back(static_cast<float>(value));
  }
  // Between 1 and 32 channels are accepted; any other count gives nothing.
  if (volume.channels.empty() || volume.channels.size() > 32) return std::nullopt;
  return volume;
}

}  // namespace murmel

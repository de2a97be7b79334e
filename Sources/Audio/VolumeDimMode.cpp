/*
 * Maps VolumeDimMode values to and from their stored integers, and to a label and an icon name.
 */
#include "Sources/Audio/VolumeDimMode.h"

namespace murmel {

std::optional<VolumeDimMode> volumeDimModeFromRaw(qint64 raw) {
  // An integer that matches no mode in allVolumeDimModes gives nothing, so an unknown stored value
  // is rejected instead of being cast.
  for (VolumeDimMode mode : allVolumeDimModes) {
    if (static_cast<qint64>(mode) == raw) return mode;
  }
  return std::nullopt;
}

QString label(VolumeDimMode mode) {
  switch (mode) {
    case VolumeDimMode::always:
      return QStringLiteral("Always");
    case VolumeDimMode::speakerOnly:
      return QStringLiteral("Built-in speakers only");
    case VolumeDimMode::never:
      return QStringLiteral("Never");
  }
  // Reached only for a value outside the enumerators, which gets an empty string.
  return {};
}

QString iconName(VolumeDimMode mode) {
  switch (mode) {
    case VolumeDimMode::always:
      return QStringLiteral("audio-volume-medium");
    case VolumeDimMode::speakerOnly:
      return QStringLiteral("audio-speakers");
    case VolumeDimMode::never:
      return QStringLiteral("audio-volume-muted");
  }
  return {};
}

}  // namespace murmel

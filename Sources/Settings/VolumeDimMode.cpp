/*
 * Converts stored raw numbers into volume dim modes and gives each mode a display label and a
 * symbol name for the views.
 */
#include "Sources/Settings/VolumeDimMode.h"

namespace murmel {

// Raw 2 gives never. Raw 3 gives nullopt, which RawValueStorage hands on as an absent setting.
std::optional<VolumeDimMode> volumeDimModeFromRaw(qint64 raw) {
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
  return {};
}

// Returns a symbol name as a string, not an image; a value outside the three modes gets an empty
// name.
QString icon(VolumeDimMode mode) {
  switch (mode) {
    case VolumeDimMode::always:
      return QStringLiteral("speaker.wave.2");
    case VolumeDimMode::speakerOnly:
      // The computer's own speakers.
      return QStringLiteral("laptopcomputer");
    case VolumeDimMode::never:
      return QStringLiteral("speaker.slash");
  }
  return {};
}

}  // namespace murmel

/*
 * Maps stored raw numbers back to visualization styles and names each style for display. A number
 * outside 0 to 2 has no style.
 */
#include "Sources/Settings/VoiceVisualizationStyle.h"

namespace murmel {

std::optional<VoiceVisualizationStyle> voiceVisualizationStyleFromRaw(qint64 raw) {
  for (VoiceVisualizationStyle style : allVoiceVisualizationStyles) {
    if (static_cast<qint64>(style) == raw) return style;
  }
  return std::nullopt;
}

// The empty string after the switch is reached only by a value outside the three enumerators.
QString label(VoiceVisualizationStyle style) {
  switch (style) {
    case VoiceVisualizationStyle::arc:
      return QStringLiteral("Orbiting arc");
    case VoiceVisualizationStyle::ring:
      return QStringLiteral("Pulse ring");
    case VoiceVisualizationStyle::trackpadVignette:
      return QStringLiteral("Touchpad vignette");
  }
  return {};
}

}  // namespace murmel

#pragma once

#include <QMetaType>
#include <QString>
#include <array>
#include <optional>

namespace murmel {

// How a recording shows itself: around the bubble at the caret, or as the touchpad's screen-edge
// vignette. Stored by its raw value.
enum class VoiceVisualizationStyle : int { arc = 0, ring = 1, trackpadVignette = 2 };

inline constexpr std::array<VoiceVisualizationStyle, 3> allVoiceVisualizationStyles{
    VoiceVisualizationStyle::arc, VoiceVisualizationStyle::ring,
    VoiceVisualizationStyle::trackpadVignette};

// The case of a stored raw value; nothing for any other number.
std::optional<VoiceVisualizationStyle> voiceVisualizationStyleFromRaw(qint64 raw);
QString label(VoiceVisualizationStyle style);

}  // namespace murmel

Q_DECLARE_METATYPE(murmel::VoiceVisualizationStyle)

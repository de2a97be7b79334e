#pragma once

#include <QString>
#include <array>
#include <optional>

namespace murmel {

// When the output volume is dimmed while a dictation records. Stored by its raw value.
enum class VolumeDimMode : int { always = 0, speakerOnly = 1, never = 2 };

inline constexpr std::array<VolumeDimMode, 3> allVolumeDimModes{
    VolumeDimMode::always, VolumeDimMode::speakerOnly, VolumeDimMode::never};

// The case of a stored raw value; nothing for any other number.
std::optional<VolumeDimMode> volumeDimModeFromRaw(qint64 raw);
QString label(VolumeDimMode mode);
// The symbol that stands for the mode (a name of the views' symbol set: "speaker.wave.2").
QString icon(VolumeDimMode mode);

}  // namespace murmel

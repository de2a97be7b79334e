#pragma once

#include <QMetaType>
#include <QString>
#include <array>
#include <optional>

namespace murmel {

// What shows while a recording is being transcribed: a pill at the top of the main screen, or a
// spinner in the bubble at the caret (the one the application uses).
enum class ProcessingIndicatorStyle : int { floatingPill = 0, cursorSpinner = 1 };

inline constexpr std::array<ProcessingIndicatorStyle, 2> allProcessingIndicatorStyles{
    ProcessingIndicatorStyle::floatingPill, ProcessingIndicatorStyle::cursorSpinner};

// The case of a raw value; nothing for any other number.
std::optional<ProcessingIndicatorStyle> processingIndicatorStyleFromRaw(qint64 raw);
QString label(ProcessingIndicatorStyle style);

}  // namespace murmel

Q_DECLARE_METATYPE(murmel::ProcessingIndicatorStyle)

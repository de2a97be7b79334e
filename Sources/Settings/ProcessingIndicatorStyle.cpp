/*
 * Matches a stored raw number against each listed processing indicator style and gives each style
 * its display name.
 */
#include "Sources/Settings/ProcessingIndicatorStyle.h"

namespace murmel {

// Raw 1 gives cursorSpinner; any number outside 0 and 1, such as 5 or -1, gives nullopt.
std::optional<ProcessingIndicatorStyle> processingIndicatorStyleFromRaw(qint64 raw) {
  for (ProcessingIndicatorStyle style : allProcessingIndicatorStyles) {
    if (static_cast<qint64>(style) == raw) return style;
  }
  return std::nullopt;
}

QString label(ProcessingIndicatorStyle style) {
  switch (style) {
    case ProcessingIndicatorStyle::floatingPill:
      return QStringLiteral("Floating indicator");
    case ProcessingIndicatorStyle::cursorSpinner:
      return QStringLiteral("Cursor spinner");
  }
  return {};
}

}  // namespace murmel

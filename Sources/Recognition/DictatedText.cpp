/*
 * Renders dictated text for a log line: the text itself when output goes to a terminal, otherwise
 * only its grapheme count, in singular or plural.
 */
#include "Sources/Recognition/DictatedText.h"

#include <QTextBoundaryFinder>

#include "Platform/Desktop/Logging/ConsoleLog.h"

namespace murmel {

std::string DictatedText::forLog(const QString& text) {
  if (platform::ConsoleLog::outputIsTerminal()) return text.toStdString();
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int characters = 0;
  while (finder.toNextBoundary() > 0) ++characters;
  return "(" + std::to_string(characters) + (characters == 1 ? " character)" : " characters)");
}

}  // namespace murmel

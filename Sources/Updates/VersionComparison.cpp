/*
 * Reads version texts as lists of signed 64-bit numbers and compares two such lists. decimalNumber
 * is the strict reader of one dot-separated piece, and both public functions go through it.
 */
#include "Sources/Updates/VersionComparison.h"

#include <QStringList>
#include <algorithm>
#include <limits>
#include <optional>

namespace murmel {

namespace {

// QString::toLongLong also takes white space and non-ASCII digits; the rule is stricter.
std::optional<qint64> decimalNumber(const QString& piece) {
  qsizetype start = (piece.startsWith('+') || piece.startsWith('-')) ? 1 : 0;
  if (start == piece.size()) return std::nullopt;
  bool negative = piece.startsWith('-');
  // Accumulated as a negative number so that the lowest value fits too.
  qint64 value = 0;
  constexpr qint64 lowest = std::numeric_limits<qint64>::min();
  for (qsizetype i = start; i < piece.size(); ++i) {
    char16_t c = piece.at(i).unicode();
    if (c < u'0' || c > u'9') return std::nullopt;
    int digit = c - u'0';
    // Checks before multiplying that value * 10 - digit stays at or above the lowest qint64, so
    // nothing overflows. A piece too long for 64 bits is dropped.
    if (value < (lowest + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  // The lowest value has no positive twin: a positive piece one beyond the highest qint64 reaches
  // it here and is refused.
  if (value == lowest) return std::nullopt;
  return -value;
}

}  // namespace

std::vector<qint64> versionNumbers(const QString& version) {
  std::vector<qint64> numbers;
  for (const QString& piece : version.split('.', Qt::SkipEmptyParts)) {
    if (auto number = decimalNumber(piece)) numbers.push_back(*number);
  }
  return numbers;
}

bool isNewerVersion(const QString& latest, const QString& current) {
  std::vector<qint64> latestNumbers = versionNumbers(latest);
  std::vector<qint64> currentNumbers = versionNumbers(current);
  size_t count = std::max(latestNumbers.size(), currentNumbers.size());
  for (size_t i = 0; i < count; ++i) {
    qint64 mine = i < currentNumbers.size() ? currentNumbers[i] : 0;
    qint64 theirs = i < latestNumbers.size() ? latestNumbers[i] : 0;
    // The first differing position decides. "1.10" against "1.9" gives 10 > 9, so it is newer.
    // "1.0" against "1" never differs, so it is not newer.
    if (theirs != mine) return theirs > mine;
  }
  return false;
}

}  // namespace murmel

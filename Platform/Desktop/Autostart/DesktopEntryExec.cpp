/*
 * Builds and parses the Exec value of a desktop entry. line quotes each argument that is empty or
 * holds a reserved character, doubles percent signs, joins the arguments with spaces and then
 * applies the string-value escapes. arguments undoes those escapes first, then splits on unquoted
 * blanks, honoring quotes, backslash escapes inside quotes and doubled percent signs.
 */
#include "Platform/Desktop/Autostart/DesktopEntryExec.h"

namespace platform {

namespace {

// Characters that make an argument need quotes.
const QString reservedCharacters = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
// Characters escaped with a backslash inside quotes.
const QString escapedInQuotes = QStringLiteral("\"`$\\");

QString quoteArgument(const QString& argument) {
  // An empty argument is quoted so that it survives as "" instead of vanishing between separators.
  bool needsQuotes = argument.isEmpty();
  for (QChar c : argument) needsQuotes = needsQuotes || reservedCharacters.contains(c);
  if (!needsQuotes) return argument;
  QString quoted = QStringLiteral("\"");
  for (QChar c : argument) {
    // Example: a"b becomes "a\"b".
    if (escapedInQuotes.contains(c)) quoted += '\\';
    quoted += c;
  }
  return quoted + '"';
}

// The escapes of every string value of a desktop entry, applied after the quoting.
QString escapeStringValue(const QString& value) {
  QString escaped;
  for (QChar c : value) {
    switch (c.unicode()) {
      case '\\':
        escaped += QStringLiteral("\\\\");
        break;
      case '\n':
        escaped += QStringLiteral("\\n");
        break;
      case '\t':
        escaped += QStringLiteral("\\t");
        break;
      case '\r':
        escaped += QStringLiteral("\\r");
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

QString unescapeStringValue(const QString& value) {
  QString plain;
  for (qsizetype i = 0; i < value.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as it stands.
    if (value[i] != '\\' || i + 1 == value.size()) {
      plain += value[i];
      continue;
    }
    // Escapes other than s, n, t and r drop the backslash and keep the character, so a doubled
    // backslash yields one.
    switch (value[++i].unicode()) {
      case 's':
        plain += ' ';
        break;
      case 'n':
        plain += '\n';
        break;
      case 't':
        plain += '\t';
        break;
      case 'r':
        plain += '\r';
        break;
      default:
        plain += value[i];
    }
  }
  return plain;
}

}  // namespace

QString DesktopEntryExec::line(const QStringList& arguments) {
  QStringList quoted;
  for (const QString& argument : arguments) {
    // A percent sign would start a field code, inside quotes or not.
    quoted << quoteArgument(argument).replace('%', QStringLiteral("%%"));
  }
  return escapeStringValue(quoted.join(' '));
}

QStringList DesktopEntryExec::arguments(const QString& value) {
  const QString text = unescapeStringValue(value);
  QStringList arguments;
  QString current;
  bool inArgument = false;
  bool inQuotes = false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    QChar c = text[i];
    if (inQuotes) {
      if (c == '"') {
        inQuotes = false;
      } else if (c == '\\' && i + 1 < text.size() && escapedInQuotes.contains(text[i + 1])) {
        current += text[++i];
      } else {
        current += c;
      }
    } else if (c == ' ' || c == '\t' || c == '\n') {
      if (inArgument) arguments << current;
      current.clear();
      inArgument = false;
    } else if (c == '"') {
      // Opening quotes already count as an argument, so "" yields an empty argument.
      inQuotes = inArgument = true;
    } else {
      current += c;
      inArgument = true;
    }
    // The first percent sign is already in current; skipping the second turns 100%% into 100%.
    if (c == '%' && i + 1 < text.size() && text[i + 1] == '%') ++i;
  }
  if (inArgument) arguments << current;
  return arguments;
}

}  // namespace platform

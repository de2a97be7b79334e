/*
 * Manages the autostart desktop entry at <configHome>/autostart/<applicationId>.desktop:
 * registerItem writes it, unregisterItem deletes it, and isEnabled reads it back. The Exec value
 * is built in two layers. First each argument is quoted as the desktop entry format requires and
 * its percent signs are doubled. Then the whole value gets the escapes that every string value
 * takes.
 */
#include "Platform/Desktop/XdgAutostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QSaveFile>

#include "Platform/Foundation/StandardFolders.h"

namespace platform {

namespace {

// Characters that make an argument need quotes.
const QString reservedCharacters = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
// Characters escaped with a backslash inside quotes.
const QString escapedInQuotes = QStringLiteral("\"`$\\");

QString quoteArgument(const QString& argument) {
  // An empty argument needs quotes, or it would vanish from the command line.
  bool needsQuotes = argument.isEmpty();
  for (QChar c : argument) needsQuotes = needsQuotes || reservedCharacters.contains(c);
  if (!needsQuotes) return argument;
  QString quoted = QStringLiteral("\"");
  for (QChar c : argument) {
    // Example: /opt/my app/run contains a space, so it becomes "/opt/my app/run"; a $ inside it
    // would also get a backslash.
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

// The keys of the entry's [Desktop Entry] group.
QMap<QString, QString> desktopEntryKeys(const QString& text) {
  QMap<QString, QString> keys;
  bool inGroup = false;
  // Each line is trimmed and split at its first '=', so a value may itself contain '='. A key that
  // appears twice keeps its last value, because QMap::insert replaces.
  for (const QString& rawLine : text.split('\n')) {
    QString line = rawLine.trimmed();
    if (line.isEmpty() || line.startsWith('#')) continue;
    if (line.startsWith('[')) {
      inGroup = line == QLatin1String("[Desktop Entry]");
      continue;
    }
    qsizetype equals = line.indexOf('=');
    // equals <= 0 skips lines without '=' and lines that start with it, since neither has a key.
    if (!inGroup || equals <= 0) continue;
    keys.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
  }
  return keys;
}

}  // namespace

XdgAutostart::XdgAutostart(QString applicationId, QString program, std::filesystem::path configHome)
    : program_(std::move(program)),
      entryPath_(configHome / "autostart" / (applicationId.toStdString() + ".desktop")) {}

XdgAutostart XdgAutostart::forThisProgram(const QString& applicationId) {
  return XdgAutostart(applicationId, QCoreApplication::applicationFilePath(),
                      StandardFolders::configHome());
}

bool XdgAutostart::isEnabled() {
  QFile file(QString::fromStdString(entryPath_.string()));
  if (!file.open(QIODevice::ReadOnly)) return false;
  // Reads at most 1 MiB, so a longer file is judged on its beginning.
  QMap<QString, QString> keys = desktopEntryKeys(QString::fromUtf8(file.read(1 << 20)));
  // The entry counts as enabled when it has an Exec key and has neither Hidden=true nor
  // X-GNOME-Autostart-enabled=false. A missing or unreadable file counts as disabled.
  return keys.contains(QStringLiteral("Exec")) &&
         keys.value(QStringLiteral("Hidden")) != QLatin1String("true") &&
         keys.value(QStringLiteral("X-GNOME-Autostart-enabled")) != QLatin1String("false");
}

std::optional<QString> XdgAutostart::registerItem() {
  const QString path = QString::fromStdString(entryPath_.string());
  const QString folder = QString::fromStdString(entryPath_.parent_path().string());
  if (!QDir().mkpath(folder)) return "Could not create the folder " + folder;
  // QSaveFile writes to a temporary file and replaces the entry only on commit, so a failed write
  // leaves any earlier entry in place.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly))
    return "Could not write " + path + ": " + file.errorString();
  file.write(entryText().toUtf8());
  if (!file.commit()) return "Could not write " + path + ": " + file.errorString();
  return std::nullopt;
}

std::optional<QString> XdgAutostart::unregisterItem() {
  std::error_code error;
  // Removing an entry that does not exist sets no error, so unregistering twice succeeds.
  std::filesystem::remove(entryPath_, error);
  if (error) {
    return "Could not remove " + QString::fromStdString(entryPath_.string()) + ": " +
           QString::fromStdString(error.message());
  }
  return std::nullopt;
}

QString XdgAutostart::execLine(const QStringList& arguments) {
  QStringList quoted;
  for (const QString& argument : arguments) {
    // A percent sign would start a field code, inside quotes or not.
    quoted << quoteArgument(argument).replace('%', QStringLiteral("%%"));
  }
  // A single backslash in an argument comes out as four: the quoting doubles it, and this escape
  // doubles both.
  return escapeStringValue(quoted.join(' '));
}

QString XdgAutostart::entryText() const {
  return QStringLiteral(
             "[Desktop Entry]\n"
             "Type=Application\n"
             "Name=murmel\n"
             "Comment=Offline dictation\n"
             "Exec=") +
         execLine({program_}) +
         QStringLiteral(
             "\n"
             "Terminal=false\n"
             "X-GNOME-Autostart-enabled=true\n");
}

}  // namespace platform

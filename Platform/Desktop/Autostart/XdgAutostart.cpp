/*
 * Keeps a desktop entry in the autostart folder under the config home that runs the program, and
 * reads its status back. programOfSwitchedOnEntry reads the first readable entry, ours before
 * those of former ids, and yields its Exec program only when that entry is switched on; isEnabled
 * and missingProgram both build on it. registerItem commits our entry and then removes the former
 * ids' entries; unregisterItem removes those and then ours. Failures come back as sentences, not
 * exceptions.
 */
#include "Platform/Desktop/Autostart/XdgAutostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSaveFile>
#include <QStandardPaths>

#include "Platform/Desktop/Autostart/DesktopEntryExec.h"
#include "Platform/Desktop/Autostart/InstalledProgram.h"
#include "Platform/Foundation/StandardFolders.h"

namespace platform {

namespace {

QString pathText(const std::filesystem::path& path) {
  return QString::fromStdString(path.string());
}

// The keys of the entry's [Desktop Entry] group.
QMap<QString, QString> desktopEntryKeys(const QString& text) {
  QMap<QString, QString> keys;
  bool inGroup = false;
  for (const QString& rawLine : text.split('\n')) {
    QString line = rawLine.trimmed();
    if (line.isEmpty() || line.startsWith('#')) continue;
    if (line.startsWith('[')) {
      // Any other group header, such as a desktop action's, ends the group, so its keys are
      // skipped; a later "[Desktop Entry]" header starts it again.
      inGroup = line == QLatin1String("[Desktop Entry]");
      continue;
    }
    qsizetype equals = line.indexOf('=');
    // A line with no '=' or an empty key (such as "=x", where equals is 0) is skipped; a key that
    // appears twice keeps its last value, since insert overwrites.
    if (!inGroup || equals <= 0) continue;
    keys.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
  }
  return keys;
}

// Whether the program an Exec line names can be started: a path to an executable file, or a name
// found on the search path.
bool programExists(const QString& program) {
  // A bare name such as "sh" is searched for on PATH; anything with a slash, relative or absolute,
  // is checked as a file.
  if (!program.contains('/')) return !QStandardPaths::findExecutable(program).isEmpty();
  QFileInfo file(program);
  return file.isFile() && file.isExecutable();
}

std::optional<QString> removeFile(const std::filesystem::path& path) {
  std::error_code error;
  // A file that is already gone is not an error: remove then returns false without setting the
  // code, so unregistering twice succeeds.
  std::filesystem::remove(path, error);
  if (!error) return std::nullopt;
  return "Could not remove " + pathText(path) + ": " + QString::fromStdString(error.message());
}

}  // namespace

XdgAutostart::XdgAutostart(Settings settings)
    : settings_(std::move(settings)), entryPath_(entryPathOf(settings_.applicationId)) {}

XdgAutostart XdgAutostart::forThisProgram(const QString& applicationId, const QString& programName,
                                          const QStringList& formerApplicationIds) {
  QString running = QCoreApplication::applicationFilePath();
  QString program =
      InstalledProgram::of(
          {.runningProgram = running, .programName = programName, .applicationId = applicationId})
          .value_or(running);
  return XdgAutostart({.applicationId = applicationId,
                       .program = program,
                       .configHome = StandardFolders::configHome(),
                       .formerApplicationIds = formerApplicationIds});
}

std::filesystem::path XdgAutostart::entryPathOf(const QString& applicationId) const {
  return settings_.configHome / "autostart" / (applicationId.toStdString() + ".desktop");
}

std::optional<QString> XdgAutostart::programOfSwitchedOnEntry() const {
  // Ours decides once it exists; until then an entry of a former id does.
  std::vector<std::filesystem::path> candidates{entryPath_};
  // Order decides: our entry first, then former ids in the order given; the first one that opens
  // settles the status.
  for (const QString& id : settings_.formerApplicationIds) candidates.push_back(entryPathOf(id));
  for (const auto& path : candidates) {
    QFile file(pathText(path));
    // A missing or unreadable entry passes the decision to the next candidate.
    if (!file.open(QIODevice::ReadOnly)) continue;
    // At most 1 << 20 bytes (1 MiB) of the entry are read.
    QMap<QString, QString> keys = desktopEntryKeys(QString::fromUtf8(file.read(1 << 20)));
    if (!keys.contains(QStringLiteral("Exec")) ||
        keys.value(QStringLiteral("Hidden")) == QLatin1String("true") ||
        keys.value(QStringLiteral("X-GNOME-Autostart-enabled")) == QLatin1String("false")) {
      // A readable entry that is switched off, or has no Exec key, still decides: an entry of a
      // former id behind it is not consulted.
      return std::nullopt;
    }
    QStringList arguments = DesktopEntryExec::arguments(keys.value(QStringLiteral("Exec")));
    if (arguments.isEmpty()) return std::nullopt;  // starts nothing
    // Only the program is wanted: with Exec=/usr/bin/app --hidden this returns "/usr/bin/app".
    return arguments.first();
  }
  return std::nullopt;
}

bool XdgAutostart::isEnabled() {
  // The entries are read twice, once here and once more inside missingProgram.
  return programOfSwitchedOnEntry().has_value() && !missingProgram();
}

std::optional<QString> XdgAutostart::missingProgram() {
  std::optional<QString> program = programOfSwitchedOnEntry();
  if (!program || programExists(*program)) return std::nullopt;
  return program;
}

std::optional<QString> XdgAutostart::registerItem() {
  const QString path = pathText(entryPath_);
  const QString folder = pathText(entryPath_.parent_path());
  // mkpath also succeeds when the folder already exists.
  if (!QDir().mkpath(folder)) return "Could not create the folder " + folder;
  // QSaveFile writes to a temporary file and replaces the entry only on commit, so a failed write
  // leaves any previous entry as it was.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly))
    return "Could not write " + path + ": " + file.errorString();
  file.write(entryText().toUtf8());
  if (!file.commit()) return "Could not write " + path + ": " + file.errorString();
  // No second entry of an earlier id may start the program once more.
  for (const QString& id : settings_.formerApplicationIds) {
    // Stops at the first failure; our entry is already written by then.
    if (auto failure = removeFile(entryPathOf(id))) return failure;
  }
  return std::nullopt;
}

std::optional<QString> XdgAutostart::unregisterItem() {
  // Former ids' entries go first; a failure there returns before our own entry is removed.
  for (const QString& id : settings_.formerApplicationIds) {
    if (auto failure = removeFile(entryPathOf(id))) return failure;
  }
  return removeFile(entryPath_);
}

// Exec is built from a one-element argument list, so a program path with spaces is quoted as one
// argument; X-GNOME-Autostart-enabled=true makes programOfSwitchedOnEntry read the entry as
// switched on.
QString XdgAutostart::entryText() const {
  return QStringLiteral(
             "[Desktop Entry]\n"
             "Type=Application\n"
             "Name=murmel\n"
             "Comment=Offline dictation\n"
             "Icon=") +
         settings_.applicationId + QStringLiteral("\nExec=") +
         DesktopEntryExec::line({settings_.program}) +
         QStringLiteral(
             "\n"
             "Terminal=false\n"
             "X-GNOME-Autostart-enabled=true\n");
}

}  // namespace platform

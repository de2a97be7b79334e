/*
 * Keeps the settings document in memory and mirrors it to one JSON file. The constructor loads
 * once: a missing file leaves the document empty, a damaged one is renamed aside, and an
 * unreadable one or an unusable folder clears writable_ so that later saves return false. Every
 * setter goes through save, which builds the whole file text with the one change applied, writes
 * it through QSaveFile, and only then updates values_, so memory and disk agree after a failed
 * write. The typed getters share find and read a value of another kind as absent.
 */
#include "Platform/Desktop/Preferences/JsonPreferencesStore.h"

#include <QSaveFile>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <system_error>

#include "Platform/Desktop/Logging/ConsoleLog.h"
#include "Platform/Foundation/StandardFolders.h"

namespace platform {

namespace {

// The only member of the object that setData writes; dataValue rejects an object with any other or
// extra member.
constexpr const char* dataField = "base64";

std::string keyText(const QString& key) {
  return key.toStdString();
}

// UTC to the second, with digits apart from the T and Z, so set-aside names sort by time; 32 bytes
// is ample for the 16 characters written.
std::string timestampForFileName() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

// Follows the nesting while the text is parsed, without building anything, and stops the parse
// at the first level too deep: a document is only made of a file that passed.
class NestingCheck final : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool tooDeep() const { return tooDeep_; }

  bool start_object(std::size_t) override { return enter(); }
  bool start_array(std::size_t) override { return enter(); }
  bool end_object() override { return leave(); }
  bool end_array() override { return leave(); }
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool key(string_t&) override { return true; }
  // A syntax error ends the pass with tooDeep still false, and the full parse in load then finds
  // the file invalid.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // Counts open objects and arrays: with deepestNesting at 64, the 65th nested level sets
  // tooDeep_, and returning false halts the SAX parse there.
  bool enter() {
    tooDeep_ = ++depth_ > JsonPreferencesStore::deepestNesting;
    return !tooDeep_;
  }
  // Closing a level only lowers the count and leaves tooDeep_ as it was.
  bool leave() {
    --depth_;
    return true;
  }
  int depth_ = 0;
  bool tooDeep_ = false;
};

// sax_parse builds no values, so a deeply nested file is turned away before any document with that
// depth exists.
bool nestsTooDeep(const std::string& text) {
  NestingCheck check;
  nlohmann::json::sax_parse(text, &check);
  return check.tooDeep();
}

// Compact, with U+FFFD where a string is not valid UTF-8, so that writing never throws.
std::string compact(const nlohmann::json& value) {
  // Indent -1 gives a single line; ensure_ascii false keeps non-ASCII text as UTF-8 rather than
  // escaping it.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The nearest folder on the way to the file that exists, when it is not a folder.
std::optional<std::filesystem::path> blockingAncestor(const std::filesystem::path& file) {
  // Walks up from the file's folder, skipping parts that do not exist. E.g. for
  // ~/.config/murmel/preferences.json with .config a plain file, murmel reads as not found and is
  // skipped, then .config is returned; any other result of status also stops the walk on that
  // folder.
  for (auto folder = file.parent_path(); !folder.empty() && folder != folder.root_path();
       folder = folder.parent_path()) {
    std::error_code error;
    auto status = std::filesystem::status(folder, error);
    if (status.type() == std::filesystem::file_type::not_found) continue;
    if (status.type() == std::filesystem::file_type::directory) return std::nullopt;
    return folder;
  }
  // Reaching the root, or the start of a relative path, gives nothing, and checkMissingFile then
  // names the file's own folder.
  return std::nullopt;
}

}  // namespace

std::filesystem::path JsonPreferencesStore::defaultPath() {
  return StandardFolders::configHome() / "murmel" / "preferences.json";
}

// The file is read only here; later outside edits to it are replaced by the next save, which
// writes values_ whole.
JsonPreferencesStore::JsonPreferencesStore(std::filesystem::path file) : file_(std::move(file)) {
  load();
}

void JsonPreferencesStore::load() {
  std::error_code error;
  auto status = std::filesystem::status(file_, error);
  // A missing file comes with error set as well, so this test must come before the error branch,
  // which would otherwise refuse writes on a first launch.
  if (status.type() == std::filesystem::file_type::not_found) {
    checkMissingFile(error);
    return;
  }
  if (error) {
    // Maybe fine, but out of reach (a folder without permission): leave it alone.
    refuseWrites("⚠️  Could not read the preferences file " + file_.string() + ": " +
                 error.message() + "; using the defaults, and settings will not be saved");
    return;
  }
  // A folder or other non-regular entry at the path is moved aside like bad JSON, so that a real
  // file can be written there.
  if (status.type() != std::filesystem::file_type::regular) {
    setAsideDamagedFile("it is not a file");
    return;
  }
  std::ifstream input(file_, std::ios::binary);
  if (!input) {
    refuseWrites("⚠️  Could not read the preferences file " + file_.string() + ": " +
                 std::strerror(errno) + "; using the defaults, and settings will not be saved");
    return;
  }
  std::stringstream contents;
  contents << input.rdbuf();
  const std::string text = contents.str();
  // Depth is checked before parse builds the document, so no tree deeper than deepestNesting is
  // ever held, copied or dumped.
  if (nestsTooDeep(text)) {
    setAsideDamagedFile("it nests deeper than " + std::to_string(deepestNesting) + " levels");
    return;
  }
  // With exceptions off, invalid text gives a discarded value instead of throwing; valid JSON that
  // is an array or a number is not an object and is moved aside too.
  auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) {
    setAsideDamagedFile(parsed.is_discarded() ? "it is not valid JSON" : "it holds no JSON object");
    return;
  }
  values_ = std::move(parsed);
}

// No file yet is the first launch; but a file where the settings folder should be means that
// nothing can ever be saved, and the user should hear it now rather than lose each change.
void JsonPreferencesStore::checkMissingFile(const std::error_code& error) {
  // Only ENOTDIR means that some part of the path is not a folder; any other cause is taken as a
  // first launch and keeps the store writable.
  if (error.value() != ENOTDIR) return;
  std::filesystem::path blocking = blockingAncestor(file_).value_or(file_.parent_path());
  refuseWrites("⚠️  The settings folder " + blocking.string() +
               " is a file, not a folder; using the defaults, and settings will not be saved");
}

// Clearing writable_ lasts for the store's life: save checks it first, and nothing here sets it
// back.
void JsonPreferencesStore::refuseWrites(const std::string& line) {
  writable_ = false;
  ConsoleLog::out(line);
}

void JsonPreferencesStore::setAsideDamagedFile(const std::string& reason) {
  // E.g. preferences.json.damaged-<time>, then -2, -3 and so on when that name is already in use.
  std::string base = file_.string() + ".damaged-" + timestampForFileName();
  std::filesystem::path target = base;
  auto taken = [](const std::filesystem::path& path) {
    std::error_code unknown;  // a name that cannot be looked at is tried, and the rename decides
    // symlink_status also counts a dangling link as taken, so the rename never lands on a link.
    return std::filesystem::exists(std::filesystem::symlink_status(path, unknown));
  };
  // Starts at 2 so that the first repeat reads as the second copy: two damaged loads in one second
  // give <time> and <time>-2.
  for (int attempt = 2; taken(target); ++attempt) target = base + "-" + std::to_string(attempt);
  std::error_code error;
  std::filesystem::rename(file_, target, error);
  // The damaged file stays where it is, and refusing writes keeps the next save from replacing it.
  if (error) {
    refuseWrites("⚠️  The preferences file " + file_.string() + " is damaged (" + reason +
                 ") and could not be moved aside: " + error.message() +
                 "; using the defaults, and settings will not be saved");
    return;
  }
  setAside_ = target;
  ConsoleLog::out("⚠️  The preferences file was damaged (" + reason + "); kept it as " +
                  target.string() + " and started with the defaults");
}

// Keys are compared as their UTF-8 text; a miss gives null, which each typed getter turns into
// nullopt.
const nlohmann::json* JsonPreferencesStore::find(const QString& key) const {
  auto found = values_.find(keyText(key));
  return found == values_.end() ? nullptr : &*found;
}

std::optional<bool> JsonPreferencesStore::boolValue(const QString& key) const {
  const auto* value = find(key);
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

std::optional<qint64> JsonPreferencesStore::integerValue(const QString& key) const {
  const auto* value = find(key);
  if (value == nullptr) return std::nullopt;
  // nlohmann stores parsed non-negative whole numbers as unsigned, so those are read first; one
  // above qint64's maximum, such as 2^63, reads as absent instead of wrapping to a negative
  // number.
  if (value->is_number_unsigned()) {
    auto number = value->get<uint64_t>();
    if (number > static_cast<uint64_t>(std::numeric_limits<qint64>::max())) return std::nullopt;
    return static_cast<qint64>(number);
  }
  // is_number_integer covers both kinds, so only signed values reach here; a float such as 3.0
  // reads as absent.
  if (!value->is_number_integer()) return std::nullopt;
  return value->get<int64_t>();
}

std::optional<QString> JsonPreferencesStore::stringValue(const QString& key) const {
  const auto* value = find(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return QString::fromStdString(value->get<std::string>());
}

std::optional<QByteArray> JsonPreferencesStore::dataValue(const QString& key) const {
  const auto* value = find(key);
  // Only an object whose sole member is a string under dataField counts as data; an object with an
  // extra member reads as absent.
  if (value == nullptr || !value->is_object() || value->size() != 1) return std::nullopt;
  auto encoded = value->find(dataField);
  if (encoded == value->end() || !encoded->is_string()) return std::nullopt;
  // Malformed base64 fails outright here rather than decoding part of the text.
  auto decoded =
      QByteArray::fromBase64Encoding(QByteArray::fromStdString(encoded->get<std::string>()),
                                     QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  return *decoded;
}

bool JsonPreferencesStore::contains(const QString& key) const {
  return find(key) != nullptr;
}

QStringList JsonPreferencesStore::keys() const {
  QStringList result;
  // nlohmann's default object is a std::map, so the keys come out sorted.
  for (const auto& [key, value] : values_.items()) result.append(QString::fromStdString(key));
  return result;
}

bool JsonPreferencesStore::setBool(const QString& key, bool value) {
  return save(key, nlohmann::json(value));
}

bool JsonPreferencesStore::setInteger(const QString& key, qint64 value) {
  return save(key, nlohmann::json(static_cast<int64_t>(value)));
}

bool JsonPreferencesStore::setString(const QString& key, const QString& value) {
  return save(key, nlohmann::json(value.toStdString()));
}

bool JsonPreferencesStore::setData(const QString& key, const QByteArray& value) {
  return save(key, nlohmann::json{{dataField, value.toBase64().toStdString()}});
}

// Removing a key that is absent still writes the file again.
bool JsonPreferencesStore::remove(const QString& key) {
  return save(key, std::nullopt);
}

bool JsonPreferencesStore::copyValue(const QString& from, const QString& to) {
  const auto* value = find(from);
  if (value == nullptr) return false;
  // Copies the raw JSON, so even values that no typed getter returns keep their kind.
  return save(to, *value);
}

bool JsonPreferencesStore::save(const QString& key, std::optional<nlohmann::json> value) {
  if (!writable_) return false;
  const std::string name = keyText(key);
  // Writes first and changes values_ only after a successful write, so after a failure reads still
  // give the old value.
  if (!write(textWith(name, value ? &*value : nullptr))) return false;
  if (value) {
    values_[name] = std::move(*value);
  } else {
    values_.erase(name);
  }
  return true;
}

std::string JsonPreferencesStore::textWith(const std::string& key,
                                           const nlohmann::json* value) const {
  // Pointers into values_ in a sorted map avoid copying the document: values a and b with c set
  // give lines for a, b and c in key order.
  std::map<std::string, const nlohmann::json*> entries;
  for (const auto& [name, stored] : values_.items()) entries.emplace(name, &stored);
  if (value) {
    entries[key] = value;
  } else {
    entries.erase(key);
  }
  // Two entries give "{", two indented lines joined by a comma and a newline, then "}"; an empty
  // document is written as {} and a newline.
  std::string text = "{";
  const char* separator = "\n";
  for (const auto& [name, entry] : entries) {
    text += separator;
    // Names go through compact as well, so quotes and control characters in a key are escaped.
    text += "  " + compact(nlohmann::json(name)) + ": " + compact(*entry);
    separator = ",\n";
  }
  text += entries.empty() ? "}\n" : "\n}\n";
  return text;
}

bool JsonPreferencesStore::write(const std::string& text) {
  std::error_code folderError;
  // The folder is created on demand and its error is not checked here: a missing folder makes the
  // open below fail, and this error is then given as the reason.
  std::filesystem::create_directories(file_.parent_path(), folderError);
  // QSaveFile writes a temporary file beside the target and renames it over the old one on commit,
  // so a failed write leaves the old file whole.
  QSaveFile output(QString::fromStdString(file_.string()));
  // A short write skips commit, and the uncommitted temporary file is discarded when output is
  // destroyed.
  bool saved = output.open(QIODevice::WriteOnly) &&
               output.write(text.data(), static_cast<qint64>(text.size())) ==
                   static_cast<qint64>(text.size()) &&
               output.commit();
  // Reporting once until a success keeps a full disk from logging on every change.
  if (saved) {
    reportedSaveFailure_ = false;
  } else if (!reportedSaveFailure_) {
    reportedSaveFailure_ = true;
    std::string reason = folderError ? folderError.message() : output.errorString().toStdString();
    ConsoleLog::out("⚠️  Could not save the settings to " + file_.string() + ": " + reason);
  }
  return saved;
}

}  // namespace platform

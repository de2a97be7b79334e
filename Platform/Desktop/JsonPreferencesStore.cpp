/*
 * Keeps preferences as one JSON object in memory, loaded once by the constructor and written back
 * whole on every change. load leaves the store empty when no file exists, renames a damaged file
 * aside, and on an unreadable file sets writable_ false, after which every setter returns false.
 * The setters and remove all go through save, which builds the changed object on a copy, writes it
 * through QSaveFile and adopts it into values_ only after the write committed, so memory and disk
 * stay equal when saving fails. Readers give nothing when a key is missing or holds another JSON
 * type.
 */
#include "Platform/Desktop/JsonPreferencesStore.h"

#include <QSaveFile>
#include <ctime>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

#include "Platform/Desktop/ConsoleLog.h"
#include "Platform/Foundation/StandardFolders.h"

namespace platform {

namespace {

// Bytes are stored as an object whose only field holds their base64 text, since JSON has no byte
// type.
constexpr const char* dataField = "base64";

std::string keyText(const QString& key) {
  return key.toStdString();
}

std::string timestampForFileName() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  // UTC keeps the set-aside name independent of the time zone; the name has year, month, day, 'T',
  // hours, minutes, seconds and 'Z'.
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

}  // namespace

std::filesystem::path JsonPreferencesStore::defaultPath() {
  return StandardFolders::configHome() / "murmel" / "preferences.json";
}

JsonPreferencesStore::JsonPreferencesStore(std::filesystem::path file) : file_(std::move(file)) {
  load();
}

void JsonPreferencesStore::load() {
  std::error_code error;
  auto status = std::filesystem::status(file_, error);
  // A missing file is not damage: the store starts empty and the first save creates the file.
  if (status.type() == std::filesystem::file_type::not_found) return;
  // Any other type than a regular file, a directory for instance, is handled as damage and moved
  // aside.
  if (status.type() != std::filesystem::file_type::regular) {
    setAsideDamagedFile("it is not a file");
    return;
  }
  std::ifstream input(file_, std::ios::binary);
  if (!input) {
    // Unreadable but maybe fine: leave it alone and save nothing over it.
    writable_ = false;
    ConsoleLog::out("⚠️  Could not read the preferences file " + file_.string() +
                    "; settings will not be saved");
    return;
  }
  std::stringstream contents;
  contents << input.rdbuf();
  // With allow_exceptions false a parse error gives a discarded value instead of throwing, which
  // is_discarded tests below.
  auto parsed = nlohmann::json::parse(contents.str(), nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) {
    // Valid JSON that is not an object, such as [1, 2], counts as damage too, since keys are
    // looked up in an object.
    setAsideDamagedFile(parsed.is_discarded() ? "it is not valid JSON" : "it holds no JSON object");
    return;
  }
  values_ = std::move(parsed);
}

void JsonPreferencesStore::setAsideDamagedFile(const std::string& reason) {
  std::string base = file_.string() + ".damaged-" + timestampForFileName();
  std::filesystem::path target = base;
  // symlink_status checks the name itself, so a dangling link also counts as taken; names go base,
  // base-2, base-3 until one is free.
  for (int attempt = 2; std::filesystem::exists(std::filesystem::symlink_status(target));
       ++attempt) {
    target = base + "-" + std::to_string(attempt);
  }
  std::error_code error;
  std::filesystem::rename(file_, target, error);
  // A damaged file that cannot be moved stays where it is, and saving is switched off so that no
  // save writes over it.
  if (error) {
    writable_ = false;
    ConsoleLog::out("⚠️  The preferences file " + file_.string() + " is damaged (" + reason +
                    ") and could not be moved aside: " + error.message() +
                    "; settings will not be saved");
    return;
  }
  setAside_ = target;
  ConsoleLog::out("⚠️  The preferences file was damaged (" + reason + "); kept it as " +
                  target.string() + " and started with the defaults");
}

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
  if (value->is_number_unsigned()) {
    auto number = value->get<uint64_t>();
    // Non-negative integers are held as unsigned; one above qint64's maximum, such as 2^63, gives
    // nothing rather than a wrapped negative number.
    if (number > static_cast<uint64_t>(std::numeric_limits<qint64>::max())) return std::nullopt;
    return static_cast<qint64>(number);
  }
  // Floating numbers such as 1.5 are not integers here and give nothing.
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
  // Data must be an object holding the base64 field alone; an extra field makes the value not
  // data.
  if (value == nullptr || !value->is_object() || value->size() != 1) return std::nullopt;
  auto encoded = value->find(dataField);
  if (encoded == value->end() || !encoded->is_string()) return std::nullopt;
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
  // Keys come in the object's order, which nlohmann::json keeps sorted.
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

bool JsonPreferencesStore::remove(const QString& key) {
  // Removing a key that is not there still rewrites the file.
  return save(key, std::nullopt);
}

bool JsonPreferencesStore::save(const QString& key, std::optional<nlohmann::json> value) {
  if (!writable_) return false;
  // The change is made on a copy so that values_ keeps the old contents when writing fails.
  nlohmann::json changed = values_;
  if (value) {
    changed[keyText(key)] = std::move(*value);
  } else {
    changed.erase(keyText(key));
  }
  std::error_code ignored;
  // A failure here is ignored; it shows up when the file is opened below.
  std::filesystem::create_directories(file_.parent_path(), ignored);
  // The text is replaced with U+FFFD where a string is not valid UTF-8, so that saving never
  // throws.
  std::string text = changed.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed save
  // leaves the old file whole.
  QSaveFile output(QString::fromStdString(file_.string()));
  if (!output.open(QIODevice::WriteOnly)) return false;
  // A short write counts as a failure, and the uncommitted QSaveFile leaves the file as it was.
  if (output.write(text.data(), static_cast<qint64>(text.size())) !=
          static_cast<qint64>(text.size()) ||
      !output.commit()) {
    return false;
  }
  values_ = std::move(changed);
  return true;
}

}  // namespace platform

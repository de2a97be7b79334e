/*
 * Converts vocabulary rules to and from a JSON list of objects with an upper-case UUID id,
 * trigger, replacement and isEnabled. Decoding never throws: decodeEntries keeps every readable
 * entry and records where the others are and why the first failed, while decodeList gives a list
 * only when every entry is readable.
 */
#include "Sources/Recognition/VocabularyRule.h"

#include <nlohmann/json.hpp>
#include <variant>

namespace murmel {

namespace {

// Upper-case hexadecimal groups, as the rules were always written.
std::string uuidText(const QUuid& id) {
  return id.toString(QUuid::WithoutBraces).toUpper().toStdString();
}

std::optional<QUuid> parseUuid(const std::string& text) {
  static const QUuid nilId;
  // Only the 36-character form without braces is read; a braced id of 38 characters is refused
  // before parsing.
  if (text.size() != 36) return std::nullopt;
  QUuid id = QUuid::fromString(QString::fromStdString(text));
  // A null result means "not a UUID", except for the nil UUID itself.
  if (id.isNull() && text != uuidText(nilId)) return std::nullopt;
  return id;
}

QString qText(const nlohmann::json& value) {
  const auto& text = value.get_ref<const std::string&>();
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

bool hasString(const nlohmann::json& object, const char* key) {
  // A missing key and a value of another type both count as absent.
  auto found = object.find(key);
  return found != object.end() && found->is_string();
}

// The rule, or why the entry is none.
std::variant<VocabularyRule, QString> decodeRule(const nlohmann::json& object) {
  // Checks run in order and the first failure names the reason; for example
  // {"id":"x","trigger":"a","replacement":"b","isEnabled":true} passes the type checks and fails
  // with "id" is not a UUID. Keys other than these four are not checked.
  if (!object.is_object()) return QStringLiteral("it is not an object");
  for (const char* key : {"id", "trigger", "replacement"}) {
    if (!hasString(object, key)) {
      return QStringLiteral("\"%1\" is missing or not text").arg(QLatin1String(key));
    }
  }
  auto isEnabled = object.find("isEnabled");
  // Only a JSON boolean counts; 1 or "true" is refused.
  if (isEnabled == object.end() || !isEnabled->is_boolean()) {
    return QStringLiteral("\"isEnabled\" is missing or not true or false");
  }
  auto uuid = parseUuid(object.at("id").get_ref<const std::string&>());
  if (!uuid) return QStringLiteral("\"id\" is not a UUID");
  return VocabularyRule{.id = *uuid,
                        .trigger = qText(object.at("trigger")),
                        .replacement = qText(object.at("replacement")),
                        .isEnabled = isEnabled->get<bool>()};
}

}  // namespace

VocabularyRule VocabularyRule::make(QString trigger, QString replacement, bool isEnabled) {
  // Each new rule gets a freshly created id.
  return VocabularyRule{.id = QUuid::createUuid(),
                        .trigger = std::move(trigger),
                        .replacement = std::move(replacement),
                        .isEnabled = isEnabled};
}

std::optional<QByteArray> VocabularyRule::encodeList(const QList<VocabularyRule>& rules) {
  // ordered_json keeps keys in insertion order: id, trigger, replacement, isEnabled.
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const VocabularyRule& rule : rules) {
    nlohmann::ordered_json object;
    object["id"] = uuidText(rule.id);
    object["trigger"] = rule.trigger.toStdString();
    object["replacement"] = rule.replacement.toStdString();
    object["isEnabled"] = rule.isEnabled;
    array.push_back(std::move(object));
  }
  try {
    // A json exception from dump, such as one for invalid UTF-8, gives nullopt rather than partial
    // output.
    std::string text = array.dump();
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

VocabularyRule::DecodedList VocabularyRule::decodeEntries(const QByteArray& data) {
  DecodedList decoded;
  // Parsed without exceptions; bad JSON yields a discarded value.
  nlohmann::json array = nlohmann::json::parse(data.begin(), data.end(), nullptr, false);
  if (array.is_discarded()) {
    decoded.problem = QStringLiteral("it is not valid JSON");
    return decoded;
  }
  if (!array.is_array()) {
    decoded.problem = QStringLiteral("it is not a list");
    return decoded;
  }
  decoded.isList = true;
  // Counts every entry, readable or not.
  decoded.entryCount = static_cast<int>(array.size());
  int position = 0;
  for (const auto& object : array) {
    // Positions are one-based. Example: three entries where the second and third are unreadable
    // give one rule, unreadable [2, 3], entryCount 3 and the problem of entry 2.
    ++position;
    auto rule = decodeRule(object);
    if (auto* readable = std::get_if<VocabularyRule>(&rule)) {
      decoded.rules.push_back(std::move(*readable));
      continue;
    }
    if (decoded.unreadable.isEmpty()) decoded.problem = std::get<QString>(rule);
    decoded.unreadable.push_back(position);
  }
  return decoded;
}

std::optional<QList<VocabularyRule>> VocabularyRule::decodeList(const QByteArray& data) {
  DecodedList decoded = decodeEntries(data);
  // Not a list, or any unreadable entry, gives nullopt; an empty array gives an empty list.
  if (!decoded.isList || !decoded.unreadable.isEmpty()) return std::nullopt;
  return std::move(decoded.rules);
}

}  // namespace murmel

#include "Sources/Recognition/VocabularyRule.h"

#include <nlohmann/json.hpp>

namespace murmel {

namespace {

// Upper-case hexadecimal groups, as the rules were always written.
std::string uuidText(const QUuid& id) {
  return id.toString(QUuid::WithoutBraces).toUpper().toStdString();
}

std::optional<QUuid> parseUuid(const std::string& text) {
  static const QUuid nilId;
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

std::optional<VocabularyRule> decodeRule(const nlohmann::json& object) {
  if (!object.is_object()) return std::nullopt;
  auto id = object.find("id");
  auto trigger = object.find("trigger");
  auto replacement = object.find("replacement");
  auto isEnabled = object.find("isEnabled");
  if (id == object.end() || !id->is_string() || trigger == object.end() || !trigger->is_string() ||
      replacement == object.end() || !replacement->is_string() || isEnabled == object.end() ||
      !isEnabled->is_boolean()) {
    return std::nullopt;
  }
  auto uuid = parseUuid(id->get_ref<const std::string&>());
  if (!uuid) return std::nullopt;
  return VocabularyRule{.id = *uuid,
                        .trigger = qText(*trigger),
                        .replacement = qText(*replacement),
                        .isEnabled = isEnabled->get<bool>()};
}

}  // namespace

VocabularyRule VocabularyRule::make(QString trigger, QString replacement, bool isEnabled) {
  return VocabularyRule{.id = QUuid::createUuid(),
                        .trigger = std::move(trigger),
                        .replacement = std::move(replacement),
                        .isEnabled = isEnabled};
}

std::optional<QByteArray> VocabularyRule::encodeList(const QList<VocabularyRule>& rules) {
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
    std::string text = array.dump();
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

std::optional<QList<VocabularyRule>> VocabularyRule::decodeList(const QByteArray& data) {
  nlohmann::json array = nlohmann::json::parse(data.begin(), data.end(), nullptr, false);
  if (array.is_discarded() || !array.is_array()) return std::nullopt;
  QList<VocabularyRule> rules;
  rules.reserve(static_cast<qsizetype>(array.size()));
  for (const auto& object : array) {
    auto rule = decodeRule(object);
    if (!rule) return std::nullopt;
    rules.push_back(std::move(*rule));
  }
  return rules;
}

}  // namespace murmel

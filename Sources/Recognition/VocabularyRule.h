#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QUuid>
#include <optional>

namespace murmel {

// One replacement rule: wherever the trigger occurs as a whole phrase, the replacement goes in.
struct VocabularyRule {
  QUuid id;
  QString trigger;
  QString replacement;
  bool isEnabled = true;

  // A new rule with a fresh identity.
  static VocabularyRule make(QString trigger, QString replacement, bool isEnabled = true);

  // The stored form: a compact JSON array of {"id", "trigger", "replacement", "isEnabled"}
  // objects in list order, the keys in that order, the id in its 36-character form.
  // Returns nothing when the text cannot be written.
  static std::optional<QByteArray> encodeList(const QList<VocabularyRule>& rules);
  // Reads the stored form; nothing when it is not an array of complete rules (all four keys with
  // their types, an id that is a UUID). Unknown keys and key order do not matter.
  static std::optional<QList<VocabularyRule>> decodeList(const QByteArray& data);

  bool operator==(const VocabularyRule&) const = default;
};

}  // namespace murmel

Q_DECLARE_METATYPE(murmel::VocabularyRule)

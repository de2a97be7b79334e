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
  // The stored form read entry by entry. An entry is a rule when it has all four keys with their
  // types and an id that is a UUID; unknown keys and key order do not matter.
  struct DecodedList {
    bool isList = false;          // false when the data is no JSON array at all
    QList<VocabularyRule> rules;  // the entries that are rules, in list order
    QList<int> unreadable;        // the positions (counted from 1) of the other entries
    int entryCount = 0;
    QString problem;  // why the data, or else its first unreadable entry, is no rule list
  };
  static DecodedList decodeEntries(const QByteArray& data);
  // Nothing unless the data is an array of rules only.
  static std::optional<QList<VocabularyRule>> decodeList(const QByteArray& data);

  bool operator==(const VocabularyRule&) const = default;
};

}  // namespace murmel

Q_DECLARE_METATYPE(murmel::VocabularyRule)

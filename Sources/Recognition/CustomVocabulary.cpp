#include "Sources/Recognition/CustomVocabulary.h"

#include <QRegularExpression>
#include <QSet>
#include <QTextBoundaryFinder>
#include <algorithm>

#include "Platform/Desktop/Logging/ConsoleLog.h"
#include "Platform/Desktop/Preferences/PreferenceReader.h"
#include "Platform/Desktop/Preferences/PreferencesStore.h"
#include "Sources/Recognition/TextCase.h"

namespace murmel {

using platform::ConsoleLog;

namespace {

// User-perceived characters, so that a trigger with combining marks is not counted longer than
// it looks.
int graphemeCount(const QString& text) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int count = 0;
  while (finder.toNextBoundary() > 0) ++count;
  return count;
}

// The trigger as a whole phrase: not glued to a word character on either side. For a trigger
// that begins and ends with word characters this is a word boundary at each end; for one like
// "c++" or "e.g." it still matches before a space or at the end of the text, where a plain word
// boundary after the "+" or "." would need a word character to follow.
QRegularExpression phrasePattern(const QString& trigger) {
  return QRegularExpression(
      QStringLiteral("(?<!\\w)") + QRegularExpression::escape(trigger) + QStringLiteral("(?!\\w)"),
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
}

// Spaces and tabs at both ends go; line breaks stay.
QString trimSpacesAndTabs(const QString& text) {
  auto isBlank = [](QChar character) {
    return character == QLatin1Char('\t') || character.category() == QChar::Separator_Space;
  };
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && isBlank(text[begin])) ++begin;
  while (end > begin && isBlank(text[end - 1])) --end;
  return text.mid(begin, end - begin);
}

}  // namespace

const QList<CustomVocabulary::DefaultRule>& CustomVocabulary::defaultRules() {
  // Words the recogniser splits, mishears or writes in lower case, back to their usual spelling.
  static const QList<DefaultRule> table = {
      {"git hub", "GitHub", 1},   {"get hub", "GitHub", 1},     {"java script", "JavaScript", 1},
      {"chat gpt", "ChatGPT", 1}, {"chat g p t", "ChatGPT", 1}, {"chad gpt", "ChatGPT", 1},
      {"wi fi", "Wi-Fi", 1},      {"why fi", "Wi-Fi", 1},       {"wifi", "Wi-Fi", 1},
      {"github", "GitHub", 2},    {"git-hub", "GitHub", 2},     {"javascript", "JavaScript", 2},
      {"chatgpt", "ChatGPT", 2},  {"chat gbt", "ChatGPT", 2},
  };
  return table;
}

CustomVocabulary::CustomVocabulary(platform::PreferencesStore& preferences, QObject* parent)
    : QObject(parent), preferences_(preferences) {
  const QString key = QLatin1String(storageKey);
  if (!preferences_.contains(key)) {
    seedDefaults();
    return;
  }
  VocabularyRule::DecodedList stored;
  if (auto data = preferences_.dataValue(key)) {
    stored = VocabularyRule::decodeEntries(*data);
  } else {
    stored.problem = QStringLiteral("it is stored as another kind of value");
  }
  // Whatever the user had must not be lost to what is written next.
  storedListUnsaved_ = !stored.isList || !stored.unreadable.isEmpty();
  if (!stored.isList || (stored.rules.isEmpty() && !stored.unreadable.isEmpty())) {
    replaceUnreadableList(stored);
    return;
  }
  if (storedListUnsaved_) reportUnreadableRules(stored);
  // A stored empty list is the user's choice of no rules, not a missing list.
  rules_ = std::move(stored.rules);
  migrateDefaults();
}

QString CustomVocabulary::apply(const QString& text) const {
  struct Candidate {
    const VocabularyRule* rule;
    int length;
  };
  std::vector<Candidate> candidates;
  for (const VocabularyRule& rule : rules_) {
    if (rule.isEnabled && !rule.trigger.isEmpty()) {
      candidates.push_back({&rule, graphemeCount(rule.trigger)});
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.length > b.length; });

  QString result = text;
  for (const Candidate& candidate : candidates) {
    QRegularExpression pattern = phrasePattern(candidate.rule->trigger);
    if (!pattern.isValid()) continue;
    // Rebuilt piece by piece rather than with QString::replace, which would read "\1" in the
    // replacement as a back reference.
    QString replaced;
    qsizetype copiedUpTo = 0;
    bool matched = false;
    auto matches = pattern.globalMatch(result);
    while (matches.hasNext()) {
      QRegularExpressionMatch match = matches.next();
      replaced += QStringView(result).mid(copiedUpTo, match.capturedStart() - copiedUpTo);
      replaced += candidate.rule->replacement;
      copiedUpTo = match.capturedEnd();
      matched = true;
    }
    if (!matched) continue;
    replaced += QStringView(result).mid(copiedUpTo);
    result = std::move(replaced);
  }
  return result;
}

void CustomVocabulary::addRule(const QString& trigger, const QString& replacement) {
  QString trimmedTrigger = trimSpacesAndTabs(trigger);
  QString trimmedReplacement = trimSpacesAndTabs(replacement);
  if (trimmedTrigger.isEmpty() || trimmedReplacement.isEmpty()) return;
  QList<VocabularyRule> changed = rules_;
  changed.push_back(VocabularyRule::make(trimmedTrigger, trimmedReplacement));
  commit(std::move(changed));
}

void CustomVocabulary::deleteRule(const VocabularyRule& rule) {
  QList<VocabularyRule> changed = rules_;
  changed.removeIf([&](const VocabularyRule& candidate) { return candidate.id == rule.id; });
  commit(std::move(changed));
}

void CustomVocabulary::toggleRule(const VocabularyRule& rule) {
  QList<VocabularyRule> changed = rules_;
  auto found = std::find_if(changed.begin(), changed.end(), [&](const VocabularyRule& candidate) {
    return candidate.id == rule.id;
  });
  if (found == changed.end()) return;
  found->isEnabled = !found->isEnabled;
  commit(std::move(changed));
}

void CustomVocabulary::seedDefaults() {
  for (const DefaultRule& entry : defaultRules()) {
    rules_.push_back(VocabularyRule::make(QString::fromUtf8(entry.trigger),
                                          QString::fromUtf8(entry.replacement)));
  }
  emit rulesChanged();
  // The rules first: what cannot be read is kept aside before anything is written.
  saveRules(rules_);
  preferences_.setInteger(QLatin1String(seedVersionKey), currentSeedVersion);
}

void CustomVocabulary::migrateDefaults() {
  const int storedVersion = static_cast<int>(platform::PreferenceReader(preferences_)
                                                 .integerValue(QLatin1String(seedVersionKey))
                                                 .value_or(0));
  if (storedVersion >= currentSeedVersion) return;

  // Only the triggers the user had before the merge count as present.
  QSet<QString> existing;
  for (const VocabularyRule& rule : rules_) existing.insert(TextCase::lowercased(rule.trigger));
  QList<VocabularyRule> added;
  for (const DefaultRule& entry : defaultRules()) {
    QString trigger = QString::fromUtf8(entry.trigger);
    if (entry.sinceVersion > storedVersion && !existing.contains(TextCase::lowercased(trigger))) {
      added.push_back(VocabularyRule::make(trigger, QString::fromUtf8(entry.replacement)));
    }
  }
  preferences_.setInteger(QLatin1String(seedVersionKey), currentSeedVersion);
  if (added.isEmpty()) return;
  rules_.append(added);
  emit rulesChanged();
  saveRules(rules_);
}

void CustomVocabulary::commit(QList<VocabularyRule> changed) {
  if (!saveRules(changed)) {
    ConsoleLog::out("❌ Failed to save replacement rules — the change was not kept");
    setSaveError(
        QStringLiteral("Your replacement rules could not be saved, so the last change "
                       "was not kept."));
    return;
  }
  setSaveError({});
  rules_ = std::move(changed);
  emit rulesChanged();
}

bool CustomVocabulary::saveRules(const QList<VocabularyRule>& rules) {
  if (!keepStoredList()) return false;
  std::optional<QByteArray> data = VocabularyRule::encodeList(rules);
  return data && preferences_.setData(QLatin1String(storageKey), *data);
}

void CustomVocabulary::setSaveError(const QString& error) {
  if (error == saveError_) return;
  saveError_ = error;
  emit saveErrorChanged();
}

void CustomVocabulary::replaceUnreadableList(const VocabularyRule::DecodedList& stored) {
  QString problem = stored.problem;
  if (stored.isList) {
    problem = QStringLiteral("none of its %1 rules could be read; rule 1: %2")
                  .arg(stored.entryCount)
                  .arg(stored.problem);
  }
  ConsoleLog::out("⚠️  Could not read the stored replacement rules (" + problem.toStdString() +
                  "); using the default rules");
  seedDefaults();
}

void CustomVocabulary::reportUnreadableRules(const VocabularyRule::DecodedList& stored) {
  QStringList positions;
  for (int position : stored.unreadable) positions << QString::number(position);
  QString named;
  QString why = stored.problem;
  if (positions.size() == 1) {
    named = QStringLiteral("rule ") + positions.front();
  } else {
    named = QStringLiteral("rules ") + positions.mid(0, positions.size() - 1).join(", ") +
            QStringLiteral(" and ") + positions.back();
    why = QStringLiteral("rule ") + positions.front() + QStringLiteral(": ") + why;
  }
  ConsoleLog::out(
      QStringLiteral("⚠️  Could not read replacement %1 of %2 (%3); using the other "
                     "%4, and the stored list stays as it is until the rules are "
                     "changed")
          .arg(named)
          .arg(stored.entryCount)
          .arg(why)
          .arg(stored.rules.size())
          .toStdString());
}

bool CustomVocabulary::keepStoredList() {
  if (!storedListUnsaved_) return true;
  const QString key = QLatin1String(storageKey);
  // An earlier backup is never written over.
  QString backup = QLatin1String(backupKey);
  for (int number = 2; preferences_.contains(backup); ++number) {
    backup = QLatin1String(backupKey) + QLatin1Char('-') + QString::number(number);
  }
  if (!preferences_.copyValue(key, backup)) {
    ConsoleLog::out(
        "⚠️  Could not keep the stored replacement rules aside, so nothing is saved over them");
    return false;
  }
  storedListUnsaved_ = false;
  ConsoleLog::out("📋 Kept the stored replacement rules as \"" + backup.toStdString() +
                  "\" before saving new ones");
  return true;
}

}  // namespace murmel

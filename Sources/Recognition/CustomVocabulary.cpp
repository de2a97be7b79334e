#include "Sources/Recognition/CustomVocabulary.h"

#include <QRegularExpression>
#include <QSet>
#include <QTextBoundaryFinder>
#include <algorithm>

#include "Platform/Desktop/ConsoleLog.h"
#include "Platform/Desktop/PreferencesStore.h"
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
  std::optional<QList<VocabularyRule>> stored;
  if (auto data = preferences_.dataValue(key)) stored = VocabularyRule::decodeList(*data);
  if (!stored) {
    // Whatever the user had must not be lost to the defaults written next.
    keepUnreadableList();
    seedDefaults();
    return;
  }
  // A stored empty list is the user's choice of no rules, not a missing list.
  rules_ = std::move(*stored);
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
  preferences_.setInteger(QLatin1String(seedVersionKey), currentSeedVersion);
  saveRules(rules_);
}

void CustomVocabulary::migrateDefaults() {
  const int storedVersion =
      static_cast<int>(preferences_.integerValue(QLatin1String(seedVersionKey)).value_or(0));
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
  std::optional<QByteArray> data = VocabularyRule::encodeList(rules);
  return data && preferences_.setData(QLatin1String(storageKey), *data);
}

void CustomVocabulary::setSaveError(const QString& error) {
  if (error == saveError_) return;
  saveError_ = error;
  emit saveErrorChanged();
}

void CustomVocabulary::keepUnreadableList() {
  const QString key = QLatin1String(storageKey);
  const QString backup = QLatin1String(backupKey);
  if (auto data = preferences_.dataValue(key)) {
    preferences_.setData(backup, *data);
  } else if (auto text = preferences_.stringValue(key)) {
    preferences_.setString(backup, *text);
  } else if (auto number = preferences_.integerValue(key)) {
    preferences_.setInteger(backup, *number);
  } else if (auto flag = preferences_.boolValue(key)) {
    preferences_.setBool(backup, *flag);
  }
}

}  // namespace murmel

#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include "Sources/Recognition/VocabularyRule.h"

namespace platform {
class PreferencesStore;
}

namespace murmel {

// The user's replacement rules, applied to every final transcription. The list is kept in the
// preferences as JSON and rewritten after every change; a built-in table of defaults seeds a new
// list, and defaults added in a later version are merged into an existing list once.
//
// Rules that cannot be read are named in a line and left out; the others apply. A stored list of
// which nothing can be read is replaced by the defaults. Either way the stored value is copied
// under a backup key before anything is saved over it.
class CustomVocabulary final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QList<murmel::VocabularyRule> rules READ rules NOTIFY rulesChanged)
  Q_PROPERTY(QString saveError READ saveError NOTIFY saveErrorChanged)

 public:
  static constexpr const char* storageKey = "customVocabularyRules";
  static constexpr const char* seedVersionKey = "customVocabularySeedVersion";
  // Where a stored list that cannot be read, or holds entries that cannot, is kept before
  // anything is saved over it; "-2", "-3" and so on are appended when an earlier backup is there.
  static constexpr const char* backupKey = "customVocabularyRulesBackup";
  static constexpr int currentSeedVersion = 2;

  struct DefaultRule {
    const char* trigger;
    const char* replacement;
    int sinceVersion;
  };
  static const QList<DefaultRule>& defaultRules();

  // Loads the stored list, then seeds or merges the defaults.
  explicit CustomVocabulary(platform::PreferencesStore& preferences, QObject* parent = nullptr);
  Q_DISABLE_COPY_MOVE(CustomVocabulary)

  const QList<VocabularyRule>& rules() const { return rules_; }
  // Empty while the last change was saved. A change that cannot be saved is undone, logged and
  // leaves a sentence here for the user, until a later change is saved.
  const QString& saveError() const { return saveError_; }

  // The text with every enabled rule applied: longest trigger first (in user-perceived
  // characters, ties in list order), each rule on the output of the ones before, matching whole
  // phrases in any letter case and inserting the replacement exactly as stored.
  QString apply(const QString& text) const;

  // Each change below is stored before it is shown; one that cannot be stored is not kept.

  // Appends an enabled rule with both texts trimmed of spaces and tabs; ignored when either is
  // empty after trimming.
  void addRule(const QString& trigger, const QString& replacement);
  // Removes every rule with the rule's id.
  void deleteRule(const VocabularyRule& rule);
  // Flips the stored flag of the first rule with the rule's id.
  void toggleRule(const VocabularyRule& rule);

 signals:
  void rulesChanged();
  void saveErrorChanged();

 private:
  void seedDefaults();
  void migrateDefaults();
  // Stores the changed list and takes it on, or keeps the list as it was when it cannot be stored.
  void commit(QList<VocabularyRule> changed);
  // Stores the list, after keeping a stored list that could not be read entirely.
  bool saveRules(const QList<VocabularyRule>& rules);
  void setSaveError(const QString& error);
  void replaceUnreadableList(const VocabularyRule::DecodedList& stored);
  void reportUnreadableRules(const VocabularyRule::DecodedList& stored);
  // Copies the stored value, of whatever kind, under a free backup key; true when nothing needed
  // keeping or it was kept.
  bool keepStoredList();

  platform::PreferencesStore& preferences_;
  QList<VocabularyRule> rules_;
  QString saveError_;
  // The stored value holds what the list in memory lacks and has not been backed up yet.
  bool storedListUnsaved_ = false;
};

}  // namespace murmel

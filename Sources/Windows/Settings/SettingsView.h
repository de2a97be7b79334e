#pragma once

#include <QList>
#include <QScrollArea>

#include "Sources/Windows/Settings/SettingsToggleRow.h"

namespace murmel {

class CustomVocabulary;
class MicrophoneManager;
class MicrophoneSelectorRow;
class Settings;
class StyleCard;
class VocabularySection;
class VolumeDimRow;
class VolumeManager;

namespace ui {
class LabeledGroup;
}

// The settings page: the replacement rules, the recording style, the microphone, volume
// dimming, the dictation switches and the appearance switches, in one scrolling column. It
// shows the process-wide objects it is given and changes them only through their operations,
// so that the page in the main window and the one in the settings window, both on the same
// objects, always agree.
class SettingsView final : public QScrollArea {
  Q_OBJECT

 public:
  struct Objects {
    Settings& settings;
    MicrophoneManager& micManager;
    CustomVocabulary& vocabulary;
    VolumeManager& volume;
    // The dictation key as the user knows it ("F9", "Dictate"): dictationKeyDisplayName().
    QString dictationKeyName;
    // The dictation flow, as an object with published values: the dimming row asks about the
    // output device again when a dictation starts or ends. None is needed.
    const QObject* dictation = nullptr;
  };

  explicit SettingsView(Objects objects, QWidget* parent = nullptr);

  // The column scrolls up and down only: never narrower than its content. It asks for room for
  // all of it.
  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

  VocabularySection* vocabularySection() const { return vocabulary_; }
  MicrophoneSelectorRow* microphoneRow() const { return microphone_; }
  VolumeDimRow* volumeDimRow() const { return volumeDim_; }
  SettingsToggleRow* restoreClipboardRow() const { return restoreClipboard_; }
  SettingsToggleRow* soundEffectsRow() const { return soundEffects_; }
  SettingsToggleRow* liveTranscriptionRow() const { return liveTranscription_; }
  SettingsToggleRow* liveTranscriptWindowRow() const { return liveTranscriptWindow_; }
  SettingsToggleRow* showInDockRow() const { return showInDock_; }
  SettingsToggleRow* launchAtLoginRow() const { return launchAtLogin_; }
  // The recording styles' cards, left to right.
  const QList<StyleCard*>& styleCards() const { return styleCards_; }
  ui::LabeledGroup* recordingStyleGroup() const { return recordingStyle_; }
  ui::LabeledGroup* dictationGroup() const { return dictation_; }
  ui::LabeledGroup* appearanceGroup() const { return appearance_; }

 private:
  QWidget* makeRecordingStyleGroup();
  QWidget* makeDictationGroup(const QString& dictationKeyName);
  QWidget* makeAppearanceGroup();
  // A switch row at the end of the group, following the value's change signal.
  SettingsToggleRow* addSwitch(ui::LabeledGroup& group, const QString& title,
                               const QString& subtitle, bool (Settings::*read)() const,
                               void (Settings::*toggle)(), void (Settings::*changed)(bool));
  SettingsToggleRow* addSwitch(ui::LabeledGroup& group, const QString& title,
                               const QString& subtitle, SettingsToggleRow::Binding binding,
                               void (Settings::*changed)(bool));
  void showStyle();
  void showLiveTranscriptWindowRow();

  Objects objects_;
  VocabularySection* vocabulary_ = nullptr;
  MicrophoneSelectorRow* microphone_ = nullptr;
  VolumeDimRow* volumeDim_ = nullptr;
  SettingsToggleRow* restoreClipboard_ = nullptr;
  SettingsToggleRow* soundEffects_ = nullptr;
  SettingsToggleRow* liveTranscription_ = nullptr;
  SettingsToggleRow* liveTranscriptWindow_ = nullptr;
  SettingsToggleRow* showInDock_ = nullptr;
  SettingsToggleRow* launchAtLogin_ = nullptr;
  QList<StyleCard*> styleCards_;
  ui::LabeledGroup* recordingStyle_ = nullptr;
  ui::LabeledGroup* dictation_ = nullptr;
  ui::LabeledGroup* appearance_ = nullptr;
};

}  // namespace murmel

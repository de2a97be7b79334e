/*
 * Builds the settings page as one scrolling column: a title, the vocabulary section, then the
 * recording style, dictation and appearance groups, separated by dividers. Every value is read
 * from the Settings object it is given and written only through its setters and toggles. Each row
 * then follows the matching change signal, so a change made elsewhere, including by a second page
 * on the same objects, shows here as well. Switch rows are made through addSwitch, which binds a
 * row to a read, a write and a change signal. The style cards and the live transcript window row
 * are kept current by their own slots, showStyle and showLiveTranscriptWindowRow.
 */
#include "Sources/Windows/Settings/SettingsView.h"

#include <QHBoxLayout>
#include <QScrollBar>
#include <QVBoxLayout>

#include "Sources/Settings/Settings.h"
#include "Sources/Windows/Settings/MicrophoneSelectorRow.h"
#include "Sources/Windows/Settings/SettingsToggleRow.h"
#include "Sources/Windows/Settings/StyleCard.h"
#include "Sources/Windows/Settings/VocabularySection.h"
#include "Sources/Windows/Settings/VolumeDimRow.h"
#include "Sources/Windows/UI/Animations.h"
#include "Sources/Windows/UI/Colors.h"
#include "Sources/Windows/UI/Divider.h"
#include "Sources/Windows/UI/LabeledGroup.h"
#include "Sources/Windows/UI/SymbolView.h"
#include "Sources/Windows/UI/TextLabel.h"

namespace murmel {

using ui::Colors;
using ui::TextLabel;
using ui::TextStyle;

namespace {

// The room around the page's column and between its parts.
constexpr int pagePadding = 16;
constexpr int pageSpacing = 20;

// Explanation text under a group's title, in the secondary colour and wrapping so a long sentence
// breaks over several lines.
TextLabel* caption(const QString& text) {
  auto* label = new TextLabel(text, TextStyle::caption);
  label->setColor(Colors::secondaryText());
  label->setWrapping(true);
  return label;
}

}  // namespace

SettingsView::SettingsView(Objects objects, QWidget* parent)
    : QScrollArea(parent), objects_(std::move(objects)) {
  // The page follows the viewport's size; with the horizontal bar always off, the column keeps the
  // viewport's width and only scrolls up and down.
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

  // The page is filled first and handed to the scroll area last, which then owns it.
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(pagePadding, pagePadding, pagePadding, pagePadding);
  column->setSpacing(pageSpacing);

  auto* title = new TextLabel(QStringLiteral("Settings"), TextStyle::title2);
  title->setWeight(QFont::DemiBold);
  title->setAlignment(Qt::AlignHCenter);
  column->addWidget(title);
  column->addWidget(new ui::Divider);
  // Kept so vocabularySection() can hand it out; the settings window uses it to put the first
  // focus on its chevron.
  vocabulary_ = new VocabularySection(objects_.vocabulary);
  column->addWidget(vocabulary_);
  column->addWidget(new ui::Divider);
  column->addWidget(makeRecordingStyleGroup());
  column->addWidget(new ui::Divider);
  column->addWidget(makeDictationGroup(objects_.dictationKeyName));
  column->addWidget(new ui::Divider);
  column->addWidget(makeAppearanceGroup());
  // When the viewport is taller than the page, the spare room goes below the last group instead of
  // between groups.
  column->addStretch();
  setWidget(page);
}

// Width is the page's own minimum plus the vertical bar and the frame on both sides, so content
// never sits under the bar; for example a 320 px page, a 12 px bar and no frame give 332. The
// height is only the scroll area's minimum, so the view may be shorter than the page and scroll.
QSize SettingsView::minimumSizeHint() const {
  int width = widget()->minimumSizeHint().width() + verticalScrollBar()->sizeHint().width() +
              2 * frameWidth();
  return {width, QScrollArea::minimumSizeHint().height()};
}

// Asks for the whole page plus the bar and frame, that is, room to show everything without
// scrolling; the settings window bounds this to the screen.
QSize SettingsView::sizeHint() const {
  QSize page = widget()->sizeHint();
  return {page.width() + verticalScrollBar()->sizeHint().width() + 2 * frameWidth(),
          page.height() + 2 * frameWidth()};
}

// One card per style, in the order of allVoiceVisualizationStyles, each with stretch 1 so they
// share the row. A card's action only stores the style; which card looks chosen changes only when
// voiceVisualizationStyleChanged reaches showStyle.
QWidget* SettingsView::makeRecordingStyleGroup() {
  recordingStyle_ =
      new ui::LabeledGroup(QStringLiteral("Recording Style"), QStringLiteral("waveform"));
  recordingStyle_->content()->addWidget(caption(QStringLiteral("Visual feedback while recording")));

  auto* cards = new QHBoxLayout;
  cards->setSpacing(12);
  Settings& settings = objects_.settings;
  for (VoiceVisualizationStyle style : allVoiceVisualizationStyles) {
    auto* card = new StyleCard(style, settings.voiceVisualizationStyle() == style,
                               [&settings, style] { settings.setVoiceVisualizationStyle(style); });
    cards->addWidget(card, 1);
    styleCards_.append(card);
  }
  recordingStyle_->content()->addLayout(cards);
  // Connected after styleCards_ is filled, because showStyle walks that list.
  connect(&settings, &Settings::voiceVisualizationStyleChanged, this, &SettingsView::showStyle);
  return recordingStyle_;
}

QWidget* SettingsView::makeDictationGroup(const QString& dictationKeyName) {
  dictation_ = new ui::LabeledGroup(QStringLiteral("Dictation"), QStringLiteral("mic.fill"));
  QVBoxLayout* rows = dictation_->content();

  auto* keyRow = new QHBoxLayout;
  keyRow->setSpacing(8);
  auto* keyboard = new ui::SymbolView(QStringLiteral("keyboard"), TextStyle::subheadline);
  keyboard->setColor(Colors::systemBlue());
  keyRow->addWidget(keyboard);
  keyRow->addWidget(new TextLabel(
      QStringLiteral("Press Dictation key (%1) to start/stop recording").arg(dictationKeyName),
      TextStyle::subheadline));
  keyRow->addStretch();
  rows->addLayout(keyRow);
  TextLabel* takeover = caption(
      QStringLiteral("The app takes over your system dictation key when running. "
                     "Transcriptions are automatically pasted into the active text field."));
  takeover->setContentsMargins(0, 4, 0, 0);
  rows->addWidget(takeover);
  dictation_->addDivider();

  microphone_ = new MicrophoneSelectorRow(objects_.micManager);
  rows->addWidget(microphone_);
  dictation_->addDivider();
  // The dictation object may be null.
  volumeDim_ = new VolumeDimRow(objects_.settings, objects_.volume, objects_.dictation);
  rows->addWidget(volumeDim_);
  dictation_->addDivider();

  // This overload binds the row to a read getter and a toggle; the row's wanted value is dropped
  // and the toggle flips the stored value.
  restoreClipboard_ = addSwitch(
      *dictation_, QStringLiteral("Restore clipboard after pasting"),
      QStringLiteral(
          "When ON: saves your clipboard, pastes transcription, then restores your clipboard"),
      &Settings::restoreClipboard, &Settings::toggleClipboardRestore,
      &Settings::restoreClipboardChanged);
  dictation_->addDivider();
  soundEffects_ = addSwitch(*dictation_, QStringLiteral("Sound effects"),
                            QStringLiteral("Play chime sounds when recording starts and stops"),
                            &Settings::soundEffectsEnabled, &Settings::toggleSoundEffects,
                            &Settings::soundEffectsEnabledChanged);
  dictation_->addDivider();
  liveTranscription_ = addSwitch(
      *dictation_, QStringLiteral("Live transcription"),
      QStringLiteral("Transcribes speech in real-time as you speak, instead of all at once when "
                     "you stop. Works best for longer dictations."),
      &Settings::liveTranscriptionEnabled, &Settings::toggleLiveTranscription,
      &Settings::liveTranscriptionEnabledChanged);
  // Under live transcription, without a divider, and only while it is on.
  liveTranscriptWindow_ = addSwitch(
      *dictation_, QStringLiteral("Show floating transcript window"),
      QStringLiteral("Displays an always-on-top window with your transcript while recording."),
      &Settings::liveTranscriptWindowEnabled, &Settings::toggleLiveTranscriptWindow,
      &Settings::liveTranscriptWindowEnabledChanged);
  // Indented 16 px to read as part of live transcription. Its first visibility is set directly
  // from the current value; later changes go through showLiveTranscriptWindowRow.
  liveTranscriptWindow_->setContentsMargins(16, 0, 0, 0);
  liveTranscriptWindow_->setVisible(objects_.settings.liveTranscriptionEnabled());
  connect(&objects_.settings, &Settings::liveTranscriptionEnabledChanged, this,
          &SettingsView::showLiveTranscriptWindowRow);
  return dictation_;
}

QWidget* SettingsView::makeAppearanceGroup() {
  appearance_ = new ui::LabeledGroup(QStringLiteral("Appearance"), QStringLiteral("eye"));
  showInDock_ = addSwitch(
      *appearance_, QStringLiteral("Show icon in taskbar"),
      QStringLiteral("When OFF: App runs in background. Reopen from the tray icon to show window "
                     "again."),
      &Settings::showInDock, &Settings::toggleDockIcon, &Settings::showInDockChanged);
  appearance_->addDivider();

  // The one switch that writes its value before applying it: the toggle registers or removes the
  // autostart entry after what the switch now shows, and puts the value back when that fails.
  Settings& settings = objects_.settings;
  // setLaunchAtLogin must run before toggleLaunchAtLogin, since the toggle acts on the value it
  // finds stored.
  launchAtLogin_ =
      addSwitch(*appearance_, QStringLiteral("Launch at login"),
                QStringLiteral("Automatically start murmel when you log in to your computer."),
                {.read = [&settings] { return settings.launchAtLogin(); },
                 .write =
                     [&settings](bool wanted) {
                       settings.setLaunchAtLogin(wanted);
                       settings.toggleLaunchAtLogin();
                     }},
                &Settings::launchAtLoginChanged);
  return appearance_;
}

SettingsToggleRow* SettingsView::addSwitch(ui::LabeledGroup& group, const QString& title,
                                           const QString& subtitle, bool (Settings::*read)() const,
                                           void (Settings::*toggle)(),
                                           void (Settings::*changed)(bool)) {
  // The written value is not used: the toggle turns the stored value over, which is what the
  // user asked for as long as the switch showed it.
  Settings& settings = objects_.settings;
  // (settings.*read)() and (settings.*toggle)() call whichever members the caller passed on the
  // one Settings object; the lambdas hold the member pointers by value.
  return addSwitch(group, title, subtitle,
                   {.read = [&settings, read] { return (settings.*read)(); },
                    .write = [&settings, toggle](bool) { (settings.*toggle)(); }},
                   changed);
}

// The row starts without a parent and gets one when it is added to the group's layout. Using the
// row as the connection's context ends the connection when the row is destroyed; refresh takes no
// argument, so the signal's bool is dropped.
SettingsToggleRow* SettingsView::addSwitch(ui::LabeledGroup& group, const QString& title,
                                           const QString& subtitle,
                                           SettingsToggleRow::Binding binding,
                                           void (Settings::*changed)(bool)) {
  auto* row = new SettingsToggleRow(title, subtitle, std::move(binding));
  connect(&objects_.settings, changed, row, &SettingsToggleRow::refresh);
  group.content()->addWidget(row);
  return row;
}

// Marks the card whose style matches the stored one and unmarks every other; setSelected skips
// cards whose state is already right.
void SettingsView::showStyle() {
  VoiceVisualizationStyle chosen = objects_.settings.voiceVisualizationStyle();
  for (StyleCard* card : styleCards_) card->setSelected(card->style() == chosen);
}

// Reads the stored value again instead of the signal's bool, so the row follows what Settings
// holds at the time of the call.
void SettingsView::showLiveTranscriptWindowRow() {
  ui::Animations::setShown(liveTranscriptWindow_, objects_.settings.liveTranscriptionEnabled());
}

}  // namespace murmel

/*
 * Builds the row for choosing when the volume is dimmed: a title and explanation, a segmented
 * picker with one segment per entry of allVolumeDimModes, and a device line. Picking a segment
 * only writes the mode to the settings. The settings' change signal then calls showMode, which
 * refreshes the explanation, the picker and, in speaker-only mode, the device line, so the display
 * follows the stored value rather than the click. Device facts are read from the volume manager
 * only when asked: on show, on a mode change, and on any other notify signal of the settings or of
 * the dictation object.
 */
#include "Sources/Windows/Settings/VolumeDimRow.h"

#include <QHBoxLayout>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QVBoxLayout>

#include "Sources/Audio/VolumeManager.h"
#include "Sources/Settings/Settings.h"
#include "Sources/Windows/UI/Colors.h"
#include "Sources/Windows/UI/SegmentedControl.h"
#include "Sources/Windows/UI/SymbolView.h"
#include "Sources/Windows/UI/TextLabel.h"

namespace murmel {

using ui::Colors;
using ui::TextLabel;
using ui::TextStyle;

namespace {

// Returns the mode's position in allVolumeDimModes, which is also its segment index because the
// segments are built in that order; returns -1 for a mode that is not listed.
int indexOf(VolumeDimMode mode) {
  for (size_t index = 0; index < allVolumeDimModes.size(); ++index) {
    if (allVolumeDimModes[index] == mode) return static_cast<int>(index);
  }
  return -1;
}

}  // namespace

// The switch covers each enumerator, so the trailing empty string is reached only for a value
// outside them.
QString VolumeDimRow::explanationFor(VolumeDimMode mode) {
  switch (mode) {
    case VolumeDimMode::always:
      return QStringLiteral("Lowers volume to 1% while recording, regardless of output device.");
    case VolumeDimMode::speakerOnly:
      return QStringLiteral(
          "Only dims when using built-in speakers. Skips dimming for "
          "headphones, Bluetooth, and external audio.");
    case VolumeDimMode::never:
      return QStringLiteral("Never dims volume. Use this if you always wear headphones.");
  }
  return {};
}

VolumeDimRow::VolumeDimRow(Settings& settings, VolumeManager& volume, const QObject* dictation,
                           QWidget* parent)
    : QWidget(parent), settings_(settings), volume_(volume) {
  setMinimumHeight(44);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(new TextLabel(QStringLiteral("Dim volume during dictation"), TextStyle::body));
  explanation_ = new TextLabel(QString(), TextStyle::caption2);
  explanation_->setColor(Colors::secondaryText());
  explanation_->setWrapping(true);
  texts->addWidget(explanation_);
  column->addLayout(texts);

  QList<ui::SegmentedControl::Segment> segments;
  // Segments follow the order of allVolumeDimModes, so the index the picker reports maps back to
  // its mode with at().
  for (VolumeDimMode mode : allVolumeDimModes) segments.append({label(mode), icon(mode)});
  picker_ = new ui::SegmentedControl(segments, this);
  column->addWidget(picker_, 0, Qt::AlignLeft);

  deviceLine_ = new QWidget(this);
  auto* line = new QHBoxLayout(deviceLine_);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(4);
  deviceSymbol_ = new ui::SymbolView(QStringLiteral("speaker.wave.2"), TextStyle::caption);
  line->addWidget(deviceSymbol_);
  deviceName_ = new TextLabel(QString(), TextStyle::caption2);
  deviceName_->setColor(Colors::secondaryText());
  line->addWidget(deviceName_);
  auto* dash = new TextLabel(QStringLiteral("—"), TextStyle::caption2);
  dash->setColor(Colors::secondaryText());
  line->addWidget(dash);
  verdict_ = new TextLabel(QString(), TextStyle::caption2);
  line->addWidget(verdict_);
  line->addStretch();
  column->addWidget(deviceLine_);

  // The picker only stores the choice; the explanation and the selected segment change through the
  // settings' signal connected below.
  connect(picker_, &ui::SegmentedControl::picked, this, [this](int index) {
    settings_.setVolumeDimMode(allVolumeDimModes.at(static_cast<size_t>(index)));
  });
  connect(&settings_, &Settings::volumeDimModeChanged, this, &VolumeDimRow::showMode);
  followPublishedValues(settings_);
  if (dictation) followPublishedValues(*dictation);
  // Runs after the connections so the first display and every later change take the same path.
  showMode();
}

// Each property declared by the source's most-derived class is wired up; properties from base
// classes such as QObject are skipped because the loop starts at propertyOffset. Any such property
// with a valid notify signal calls showDeviceIfAsked.
void VolumeDimRow::followPublishedValues(const QObject& source) {
  const QMetaObject* meta = source.metaObject();
  // The slot is fetched by its signature because connecting a QMetaMethod signal needs a
  // QMetaMethod slot, so showDeviceIfAsked must stay declared as a slot.
  const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot("showDeviceIfAsked()"));
  const QMetaMethod modeSignal = QMetaMethod::fromSignal(&Settings::volumeDimModeChanged);
  for (int index = meta->propertyOffset(); index < meta->propertyCount(); ++index) {
    QMetaMethod changed = meta->property(index).notifySignal();
    // The mode's own signal is left out because it is already connected to showMode, which queries
    // the device itself.
    if (changed.isValid() && changed != modeSignal) connect(&source, changed, this, slot);
  }
}

void VolumeDimRow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  showDeviceIfAsked();
}

// In the other modes the device line is hidden, so the volume manager is not queried.
void VolumeDimRow::showDeviceIfAsked() {
  if (settings_.volumeDimMode() == VolumeDimMode::speakerOnly) showDevice();
}

void VolumeDimRow::showMode() {
  VolumeDimMode mode = settings_.volumeDimMode();
  explanation_->setText(explanationFor(mode));
  picker_->setSelectedIndex(indexOf(mode));
  bool speakerOnly = mode == VolumeDimMode::speakerOnly;
  // The device is asked about only in the mode that depends on it.
  if (speakerOnly) showDevice();
  // In other modes the line is hidden but keeps its last texts.
  deviceLine_->setVisible(speakerOnly);
}

// Built from two queries. Built-in speakers give an orange speaker symbol and "will dim"; any
// other device gives green headphones and "won't dim". The symbol and the verdict share one
// colour.
void VolumeDimRow::showDevice() {
  QString name = volume_.currentOutputDeviceName();
  bool builtIn = volume_.isUsingBuiltInSpeakers();
  QColor verdictColor = builtIn ? Colors::systemOrange() : Colors::systemGreen();
  deviceSymbol_->setSymbol(builtIn ? QStringLiteral("speaker.wave.2")
                                   : QStringLiteral("headphones"));
  deviceSymbol_->setColor(verdictColor);
  deviceName_->setText(QStringLiteral("Current: ") + name);
  verdict_->setText(builtIn ? QStringLiteral("will dim") : QStringLiteral("won't dim"));
  verdict_->setColor(verdictColor);
}

}  // namespace murmel

#pragma once

#include <QWidget>

#include "Sources/Settings/VolumeDimMode.h"

namespace murmel {

class Settings;
class VolumeManager;

namespace ui {
class SegmentedControl;
class SymbolView;
class TextLabel;
}  // namespace ui

// The settings row that chooses when the output volume is lowered while dictating: always, only
// on the built-in speakers, or never, with a line on what the chosen mode does. In the
// built-in-speakers mode a second line names the current output device and tells whether a
// dictation started now would dim it. The row does not watch the output device; it asks again
// whenever it is shown, whenever any other published value of the settings changes, and whenever
// one of the dictation flow's does (a dictation starts or ends).
class VolumeDimRow final : public QWidget {
  Q_OBJECT

 public:
  // `dictation`: an object whose published values also make the row ask again (the dictation
  // flow, whose recording flag tells that a dictation started or ended); none is needed.
  VolumeDimRow(Settings& settings, VolumeManager& volume, const QObject* dictation = nullptr,
               QWidget* parent = nullptr);

  ui::SegmentedControl* picker() const { return picker_; }
  ui::TextLabel* explanation() const { return explanation_; }
  // The device line and its parts.
  QWidget* deviceLine() const { return deviceLine_; }
  ui::SymbolView* deviceSymbol() const { return deviceSymbol_; }
  ui::TextLabel* deviceName() const { return deviceName_; }
  ui::TextLabel* verdict() const { return verdict_; }

  static QString explanationFor(VolumeDimMode mode);

 protected:
  // The output device may have changed while the row was out of sight.
  void showEvent(QShowEvent* event) override;

 private slots:
  void showDeviceIfAsked();

 private:
  // Every published value of the source but the dim mode asks about the device again.
  void followPublishedValues(const QObject& source);
  void showMode();
  void showDevice();

  Settings& settings_;
  VolumeManager& volume_;
  ui::TextLabel* explanation_ = nullptr;
  ui::SegmentedControl* picker_ = nullptr;
  QWidget* deviceLine_ = nullptr;
  ui::SymbolView* deviceSymbol_ = nullptr;
  ui::TextLabel* deviceName_ = nullptr;
  ui::TextLabel* verdict_ = nullptr;
};

}  // namespace murmel

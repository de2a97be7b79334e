#pragma once

#include <QAbstractButton>

class QVariantAnimation;

namespace murmel::ui {

// An on/off switch that shows a value it does not own: a click (or the space key) only reports
// the position the user asked for through flipped(); the switch moves when its owner sets the
// value it now has. A setting that refuses the change so leaves the switch where it was.
class ToggleSwitch final : public QAbstractButton {
  Q_OBJECT

 public:
  explicit ToggleSwitch(QWidget* parent = nullptr);

  bool isOn() const { return isChecked(); }
  // Shows the value; the knob slides there unless animations are off.
  void setOn(bool on);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 signals:
  // The user asked for this position.
  void flipped(bool wanted);

 protected:
  void nextCheckState() override;
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& position) const override;

 private:
  void moveKnob(bool on);

  double knobPosition_ = 0;  // 0 off, 1 on
  QVariantAnimation* animation_ = nullptr;
};

}  // namespace murmel::ui

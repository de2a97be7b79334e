#pragma once

#include <QAbstractButton>
#include <functional>

#include "Sources/Settings/VoiceVisualizationStyle.h"

namespace murmel {

// A clickable card for one recording style: its miniature above its name, outlined in the
// accent colour when it is the chosen style. A click anywhere on the card runs the caller's
// action; the card shows itself chosen only when the caller says so.
class StyleCard final : public QAbstractButton {
  Q_OBJECT

 public:
  StyleCard(VoiceVisualizationStyle style, bool isSelected, std::function<void()> action,
            QWidget* parent = nullptr);

  VoiceVisualizationStyle style() const { return style_; }
  bool isSelected() const { return isChecked(); }
  void setSelected(bool selected);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void nextCheckState() override;
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& position) const override;

 private:
  QFont labelFont(bool selected) const;

  VoiceVisualizationStyle style_;
  std::function<void()> action_;
};

}  // namespace murmel

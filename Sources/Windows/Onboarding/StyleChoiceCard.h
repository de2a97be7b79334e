#pragma once

#include <QAbstractButton>

#include "Sources/Indicators/VoiceVisualizationStyle.h"

namespace murmel {

// A clickable card for one recording style: a small picture of its look above its name, drawn
// as chosen or not as its owner says. A click only reports itself (clicked()).
class StyleChoiceCard final : public QAbstractButton {
  Q_OBJECT

 public:
  StyleChoiceCard(VoiceVisualizationStyle style, QWidget* parent = nullptr);

  VoiceVisualizationStyle style() const { return style_; }
  bool isSelected() const { return selected_; }
  void setSelected(bool selected);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& position) const override { return rect().contains(position); }

 private:
  void paintPreview(QPainter& painter, const QRectF& frame) const;

  VoiceVisualizationStyle style_;
  bool selected_ = false;
};

}  // namespace murmel

#pragma once

#include <QColor>
#include <QPushButton>

#include "Sources/Windows/UI/TextStyle.h"

namespace murmel::ui {

// A button drawn as its symbol and title only, in one colour, like a link ("Refresh", "Add
// replacement rule"). An empty symbol name shows the title alone.
class BorderlessButton final : public QPushButton {
  Q_OBJECT

 public:
  BorderlessButton(const QString& title, const QString& symbol, TextStyle style,
                   const QColor& color, QWidget* parent = nullptr);

  const QColor& color() const { return color_; }
  void setColor(const QColor& color);

 private:
  void applyLook();

  QString symbol_;
  TextStyle style_;
  QColor color_;
};

}  // namespace murmel::ui

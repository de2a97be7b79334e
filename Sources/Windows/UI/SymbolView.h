#pragma once

#include <QColor>
#include <QWidget>

#include "Sources/Windows/UI/Symbol.h"
#include "Sources/Windows/UI/TextStyle.h"

namespace murmel::ui {

// A symbol standing in a row of text, as large as the text style's letters, in one colour (the
// secondary text colour unless another is set).
class SymbolView final : public QWidget {
  Q_OBJECT

 public:
  SymbolView(const QString& name, TextStyle style, QWidget* parent = nullptr);
  SymbolView(const QString& name, int pixelSize, QWidget* parent = nullptr);

  const Symbol& symbol() const { return symbol_; }
  const QColor& color() const { return color_; }
  void setColor(const QColor& color);
  void setSymbol(const QString& name);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Symbol symbol_;
  int pixelSize_;
  QColor color_;
};

}  // namespace murmel::ui

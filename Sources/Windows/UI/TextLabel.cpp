/*
 * Shows plain text in a TextStyle. The label keeps the style, weight, monospace and strike-out
 * settings, and applyFont rebuilds the whole font from them after each setter, so one setter never
 * undoes another's change.
 */
#include "Sources/Windows/UI/TextLabel.h"

#include "Sources/Windows/UI/Colors.h"

namespace murmel::ui {

TextLabel::TextLabel(const QString& text, TextStyle style, QWidget* parent)
    : QLabel(parent), style_(style) {
  setTextFormat(Qt::PlainText);
  setText(text);
  applyFont();
  setColor(Colors::primaryText());
}

QColor TextLabel::color() const {
  return palette().color(QPalette::WindowText);
}

void TextLabel::setColor(const QColor& color) {
  QPalette colors = palette();
  // Setting WindowText in all three groups keeps the colour while the window is inactive or the
  // label is disabled.
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    colors.setColor(group, QPalette::WindowText, color);
  }
  setPalette(colors);
}

void TextLabel::setWeight(QFont::Weight weight) {
  weight_ = weight;
  applyFont();
}

void TextLabel::setMonospaced(bool monospaced) {
  monospaced_ = monospaced;
  applyFont();
}

void TextLabel::setStrikeOut(bool strikeOut) {
  strikeOut_ = strikeOut;
  applyFont();
}

void TextLabel::setWrapping(bool wrapping) {
  setWordWrap(wrapping);
  // Expanding horizontally lets a wrapping label take the width its layout offers and wrap at it.
  setSizePolicy(wrapping ? QSizePolicy::Expanding : QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void TextLabel::applyFont() {
  QFont styled = textFont(style_, weight_, monospaced_);
  styled.setStrikeOut(strikeOut_);
  setFont(styled);
}

}  // namespace murmel::ui

#pragma once

#include <QLabel>
#include <optional>

#include "Sources/Windows/UI/TextStyle.h"

namespace murmel::ui {

// A text in one of the text styles, shown as written (never read as rich text), in the primary
// text colour unless another is set.
class TextLabel final : public QLabel {
  Q_OBJECT

 public:
  TextLabel(const QString& text, TextStyle style, QWidget* parent = nullptr);

  TextStyle textStyle() const { return style_; }
  QColor color() const;

  void setColor(const QColor& color);
  void setWeight(QFont::Weight weight);
  void setMonospaced(bool monospaced);
  void setStrikeOut(bool strikeOut);
  // Explanations wrap at the width they are given.
  void setWrapping(bool wrapping);

 private:
  void applyFont();

  TextStyle style_;
  std::optional<QFont::Weight> weight_;
  bool monospaced_ = false;
  bool strikeOut_ = false;
};

}  // namespace murmel::ui

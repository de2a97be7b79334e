#pragma once

#include <QPushButton>

namespace murmel::ui {

// A small push button: bordered, or prominent (filled with the accent colour) for the action a
// form is for.
class ActionButton final : public QPushButton {
  Q_OBJECT

 public:
  enum class Look { bordered, prominent };

  ActionButton(const QString& title, Look look, QWidget* parent = nullptr);

  Look look() const { return look_; }

 private:
  Look look_;
};

}  // namespace murmel::ui

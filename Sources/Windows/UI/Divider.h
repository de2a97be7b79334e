#pragma once

#include <QWidget>

namespace murmel::ui {

// A thin horizontal line between rows, with optional room above and below it.
class Divider final : public QWidget {
  Q_OBJECT

 public:
  explicit Divider(int padding = 0, QWidget* parent = nullptr);

  int padding() const { return padding_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int padding_;
};

}  // namespace murmel::ui

#pragma once

#include <QWidget>

class QVariantAnimation;

namespace murmel {

// One dot per page of a guide: the current page's dot gold and a little larger, the others grey.
class StepDots final : public QWidget {
  Q_OBJECT

 public:
  explicit StepDots(int count, QWidget* parent = nullptr);

  int count() const { return count_; }
  int current() const { return current_; }
  // Moves the highlight, fading it over unless animations are off.
  void setCurrent(int index);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int count_;
  int current_ = 0;
  int previous_ = 0;
  double progress_ = 1;  // of the move from previous_ to current_
  QVariantAnimation* animation_ = nullptr;
};

}  // namespace murmel

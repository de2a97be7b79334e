#pragma once

#include <QColor>
#include <QWidget>

class QVariantAnimation;

namespace murmel {

// An indeterminate circular progress indicator: a ring of fading spokes that turns while shown
// (and stands still when the kit's animations are off).
class HomeSpinner final : public QWidget {
  Q_OBJECT

 public:
  // `diameter` in pixels, already scaled.
  explicit HomeSpinner(int diameter, QWidget* parent = nullptr);

  void setColor(const QColor& color);
  QSize sizeHint() const override { return QSize(diameter_, diameter_); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  int diameter_;
  QColor color_;
  int step_ = 0;
  QVariantAnimation* turning_ = nullptr;
};

}  // namespace murmel

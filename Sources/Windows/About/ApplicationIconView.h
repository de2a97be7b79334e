#pragma once

#include <QColor>
#include <QPointF>
#include <QWidget>

namespace murmel {

// The application's icon at a fixed size, clipped to a rounded square and lifted by a shadow.
class ApplicationIconView final : public QWidget {
  Q_OBJECT

 public:
  struct Look {
    int side = 128;
    double cornerRadius = 0;  // 0: not clipped
    QColor shadowColor = QColor(0, 0, 0, 84);
    double shadowRadius = 4;
    QPointF shadowOffset;
  };

  explicit ApplicationIconView(Look look, QWidget* parent = nullptr);

  const Look& look() const { return look_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Look look_;
};

}  // namespace murmel

#pragma once

#include <QColor>
#include <QWidget>

namespace murmel::ui {

// A short status word in a small tinted capsule ("Ready", "Downloaded").
class Badge final : public QWidget {
  Q_OBJECT

 public:
  Badge(const QString& text, const QColor& color, QWidget* parent = nullptr);

  const QString& text() const { return text_; }
  const QColor& color() const { return color_; }
  void setText(const QString& text);
  void setColor(const QColor& color);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  QColor color_;
};

}  // namespace murmel::ui

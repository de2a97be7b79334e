#pragma once

#include <QColor>
#include <QWidget>

class QHBoxLayout;
class QPushButton;
class QToolButton;

namespace murmel {

namespace ui {
class TextLabel;
}

// The row both banners of the main window share: a symbol and a message on the left, buttons
// on the right, across the whole width, on a faint wash of the banner's colour.
class BannerRow : public QWidget {
  Q_OBJECT

 public:
  BannerRow(const QString& symbol, const QColor& color, const QString& message,
            QWidget* parent = nullptr);

  QString message() const;
  void setMessage(const QString& message);

 protected:
  // Buttons go after the flexible space, left to right in the order they are added.
  QPushButton* addProminentButton(const QString& title);
  QToolButton* addIconButton(const QString& symbol, const QString& tooltip, bool bordered);

  void paintEvent(QPaintEvent* event) override;

 private:
  QColor color_;
  QHBoxLayout* layout_ = nullptr;
  ui::TextLabel* message_ = nullptr;
};

}  // namespace murmel

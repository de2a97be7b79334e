#pragma once

#include <QByteArray>
#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QRectF>
#include <QString>

class QPainter;

namespace murmel::ui {

// A symbol of the application's own icon set: an SVG file in the resources named like the
// desktop symbol it stands for ("mic.fill", "arrow.clockwise"), drawn in one colour. A symbol
// that cannot be loaded is drawn as a framed question mark, so that a missing file shows on
// screen instead of leaving a gap.
class Symbol {
 public:
  explicit Symbol(const QString& name);

  bool isLoaded() const { return loaded_; }
  const QString& name() const { return name_; }

  // Fills the rectangle with the symbol, centred and keeping its proportions, in the colour.
  void paint(QPainter& painter, const QRectF& rect, const QColor& color) const;
  QPixmap pixmap(QSize size, const QColor& color, qreal devicePixelRatio = 1.0) const;
  // An icon for buttons and menus; the disabled state is drawn at a third of the colour.
  QIcon icon(const QColor& color, QSize size = QSize(16, 16)) const;

  // Where the set's files are found.
  static QString resourcePath(const QString& name);

 private:
  void paintFallback(QPainter& painter, const QRectF& rect, const QColor& color) const;

  QString name_;
  QByteArray svg_;
  bool loaded_ = false;
};

}  // namespace murmel::ui

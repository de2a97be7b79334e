#pragma once

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>

class QPainter;

namespace murmel {

// A symbol from the application's own icon set (SVG files in the resources, named like the
// desktop symbols they stand for: "mic.fill"), drawn in one colour. A symbol that cannot be
// loaded is drawn as a plain capsule, so the indicator never shows an empty space.
class SystemSymbol {
 public:
  explicit SystemSymbol(const QString& name);

  bool isLoaded() const { return loaded_; }
  const QString& name() const { return name_; }

  // Fills the rectangle with the symbol (keeping its proportions) in the colour.
  void paint(QPainter& painter, const QRectF& rect, const QColor& color) const;

 private:
  QImage render(QSizeF size, qreal scale, const QColor& color) const;

  QString name_;
  QByteArray svg_;
  bool loaded_ = false;
  // The last image drawn, kept because the indicators repaint it sixty times a second.
  mutable QImage cached_;
  mutable QColor cachedColor_;
};

}  // namespace murmel

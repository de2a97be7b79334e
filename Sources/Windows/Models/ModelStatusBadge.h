#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include "Sources/Recognition/ModelState.h"

namespace murmel {

// Where the selected model stands, as a coloured dot and a caption on a tint of the same colour.
class ModelStatusBadge final : public QWidget {
  Q_OBJECT

 public:
  explicit ModelStatusBadge(QWidget* parent = nullptr);

  static QString caption(ModelState state);
  static QColor color(ModelState state);

  ModelState state() const { return state_; }
  void setState(ModelState state);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ModelState state_ = ModelState::notDownloaded;
};

}  // namespace murmel

#pragma once

#include <QList>
#include <QString>
#include <QWidget>

namespace murmel::ui {

// One choice among a few, as a row of segments, each with a title and a symbol. Like the
// switch it shows a value it does not own: picking a segment (a click, or the arrow keys) only
// reports it through picked(); the selection moves when the owner sets it.
class SegmentedControl final : public QWidget {
  Q_OBJECT

 public:
  struct Segment {
    QString title;
    QString symbol;
  };

  explicit SegmentedControl(QList<Segment> segments, QWidget* parent = nullptr);

  int count() const { return static_cast<int>(segments_.size()); }
  const Segment& segment(int index) const { return segments_.at(index); }
  // -1 while nothing is selected.
  int selectedIndex() const { return selected_; }
  void setSelectedIndex(int index);
  // Where the segment is drawn, in the control's coordinates.
  QRect segmentRect(int index) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  void picked(int index);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  int segmentAt(const QPoint& position) const;
  int segmentWidthHint(int index) const;

  QList<Segment> segments_;
  int selected_ = -1;
  int pressed_ = -1;
};

}  // namespace murmel::ui

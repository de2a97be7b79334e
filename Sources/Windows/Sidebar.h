#pragma once

#include <QWidget>

#include "Sources/Windows/NavigationItem.h"

class QListWidget;

namespace murmel {

// The main window's list of pages. Exactly one page is always selected: the user can pick
// another, never none.
class Sidebar final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int minimumWidth = 180;
  static constexpr int idealWidth = 200;
  static constexpr int maximumWidth = 250;

  explicit Sidebar(QWidget* parent = nullptr);

  NavigationItem selected() const { return selected_; }
  void select(NavigationItem item);

  QSize sizeHint() const override;

 signals:
  void selectedChanged(NavigationItem item);

 private:
  void followList();

  QListWidget* list_ = nullptr;
  NavigationItem selected_ = NavigationItem::home;
};

}  // namespace murmel

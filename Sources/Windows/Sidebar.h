#pragma once

#include <QWidget>

#include "Sources/Windows/NavigationItem.h"

class QListWidget;

namespace murmel {

// The main window's list of pages, of one width on every page. Exactly one page is always selected:
// the user can pick another, never none. It takes the keyboard focus for its list.
class Sidebar final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int columnWidth = 200;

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

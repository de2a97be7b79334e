/*
 * Shows the pages as a single-selection list in the order of allNavigationItems and keeps
 * selected_ as the one page shown. Both clicks and select() change the list's selection, so both
 * reach followList. That is the only place selected_ changes, and it emits selectedChanged only
 * when the page really differs.
 */
#include "Sources/Windows/Sidebar.h"

#include <QListWidget>
#include <QVBoxLayout>

#include "Sources/Windows/UI/Colors.h"
#include "Sources/Windows/UI/Symbol.h"
#include "Sources/Windows/UI/TextStyle.h"

namespace murmel {

namespace {

// An item missing from allNavigationItems falls back to row 0, the first page.
int rowOf(NavigationItem item) {
  for (size_t row = 0; row < allNavigationItems.size(); ++row) {
    if (allNavigationItems[row] == item) return static_cast<int>(row);
  }
  return 0;
}

}  // namespace

Sidebar::Sidebar(QWidget* parent) : QWidget(parent) {
  // One width on every page: the window follows its page's size, and a sidebar that gave way
  // would narrow on the wider pages.
  setFixedWidth(columnWidth);
  setAutoFillBackground(true);
  QPalette shade = palette();
  // Window text at 5% opacity gives a faint tint that follows a light or dark palette.
  shade.setColor(QPalette::Window, ui::Colors::withOpacity(ui::Colors::primaryText(), 0.05));
  setPalette(shade);

  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("sidebarList"));
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setIconSize(QSize(16, 16));
  list_->setSpacing(2);
  list_->setFont(ui::textFont(ui::TextStyle::body));
  // %1 is the primary text colour for rows in both states, so a selected row keeps its text
  // colour; %2 is the accent at 22% opacity. HexArgb keeps the alpha in the colour names.
  list_->setStyleSheet(
      QStringLiteral("QListWidget { background: transparent; outline: 0; }"
                     "QListWidget::item { padding: 5px 6px; border-radius: 6px; color: %1; }"
                     "QListWidget::item:selected { background-color: %2; color: %1; }")
          .arg(ui::Colors::primaryText().name(QColor::HexArgb),
               ui::Colors::withOpacity(ui::Colors::accent(), 0.22).name(QColor::HexArgb)));
  for (NavigationItem item : allNavigationItems) {
    auto* row = new QListWidgetItem(ui::Symbol(navigationIcon(item)).icon(ui::Colors::accent()),
                                    navigationTitle(item), list_);
    row->setSizeHint(QSize(0, 30));
  }
  // Set before the signal is connected, so the initial page emits nothing.
  list_->setCurrentRow(rowOf(selected_));
  connect(list_, &QListWidget::itemSelectionChanged, this, &Sidebar::followList);
  setFocusProxy(list_);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 10, 8, 10);
  layout->addWidget(list_);
}

QSize Sidebar::sizeHint() const {
  // Only the height comes from the layout; the width stays at columnWidth.
  return QSize(columnWidth, QWidget::sizeHint().height());
}

void Sidebar::select(NavigationItem item) {
  // Changes to the selection reach followList, which emits only if this is a different page.
  list_->setCurrentRow(rowOf(item));
}

void Sidebar::followList() {
  QList<QListWidgetItem*> chosen = list_->selectedItems();
  if (chosen.isEmpty()) {
    // A Ctrl-click on the selected row would leave nothing selected: keep the page shown.
    QSignalBlocker quiet(list_);
    list_->setCurrentRow(rowOf(selected_));
    return;
  }
  // The row maps back to its page through allNavigationItems, the same order in which the rows
  // were created.
  NavigationItem item = allNavigationItems[static_cast<size_t>(list_->row(chosen.first()))];
  if (item == selected_) return;
  selected_ = item;
  emit selectedChanged(item);
}

}  // namespace murmel

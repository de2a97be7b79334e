#include "Sources/Windows/Settings/SettingsWindow.h"

#include <QAction>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

#include "Sources/Windows/Settings/VocabularySection.h"
#include "Sources/Windows/UI/DisclosureGroup.h"
#include "Sources/Windows/UI/WindowFocus.h"

namespace murmel {

SettingsWindow::SettingsWindow(SettingsView::Objects objects, QWidget* parent)
    : QWidget(parent, Qt::Window) {
  setWindowTitle(QStringLiteral("Settings"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  view_ = new SettingsView(std::move(objects), this);
  layout->addWidget(view_);
  // Keyboard users start at the page's first control, not on the scrolling area around it.
  view_->vocabularySection()->disclosure()->chevron()->setFocus();

  auto* quit = new QAction(QStringLiteral("Quit murmel"), this);
  quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  connect(quit, &QAction::triggered, this, [this] {
    if (quit_) quit_();
  });
  addAction(quit);
}

void SettingsWindow::setQuit(std::function<void()> quit) {
  quit_ = std::move(quit);
}

QSize SettingsWindow::sizeHint() const {
  // The page's own size, no taller than the screen leaves room for.
  QSize wanted = view_->sizeHint();
  if (const QScreen* shown = screen()) {
    QSize room = shown->availableSize() * 0.9;
    wanted = wanted.boundedTo(room);
  }
  return wanted;
}

void SettingsWindow::present() {
  if (!isVisible()) resize(sizeHint());
  ui::WindowFocus::bringToFront(*this);
}

}  // namespace murmel

#include "Sources/Windows/MainWindow.h"

#include <QAction>
#include <QHBoxLayout>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "Platform/Desktop/Opening/UrlOpener.h"
#include "Platform/Desktop/Preferences/PreferenceReader.h"
#include "Platform/Desktop/Preferences/PreferencesStore.h"
#include "Sources/Triggers/MediaKeyMonitor.h"
#include "Sources/Updates/UpdateChecker.h"
#include "Sources/Windows/Home/HomePage.h"
#include "Sources/Windows/Home/HomeSession.h"
#include "Sources/Windows/PermissionBanner.h"
#include "Sources/Windows/Sidebar.h"
#include "Sources/Windows/UI/Colors.h"
#include "Sources/Windows/UI/TextLabel.h"
#include "Sources/Windows/UpdateBanner.h"

namespace murmel {

namespace {

QWidget* placeholderPage(NavigationItem item, QWidget* parent) {
  auto* page = new QWidget(parent);
  auto* layout = new QVBoxLayout(page);
  auto* text = new ui::TextLabel(navigationTitle(item), ui::TextStyle::title2, page);
  text->setColor(ui::Colors::secondaryText());
  layout->addWidget(text, 0, Qt::AlignCenter);
  return page;
}

}  // namespace

MainWindow::MainWindow(Services services, Pages pages, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), pages_(std::move(pages)) {
  setObjectName(QStringLiteral("mainWindow"));
  setWindowTitle(QStringLiteral("murmel"));
  session_ = new HomeSession(services_.home, services_.clipboard, this);

  // Read once: a later change of the stored flag does not concern a window already shown.
  onboardingDone_ =
      !pages_.onboarding ||
      platform::PreferenceReader(services_.preferences).boolValue(onboardingKey).value_or(false);

  // The window follows its content's least and greatest size: the guide's fixed size, then the
  // room the pages need.
  gate_ = new QVBoxLayout(this);
  gate_->setContentsMargins(0, 0, 0, 0);
  gate_->setSizeConstraint(QLayout::SetMinAndMaxSize);
  if (!onboardingDone_) {
    onboarding_ = pages_.onboarding(this, [this] { finishOnboarding(); });
    gate_->addWidget(onboarding_);
    onboarding_->setFocus();
  } else {
    gate_->addWidget(makeSplitView());
  }
  addShortcuts();
  resize(sizeHint());
}

void MainWindow::addShortcuts() {
  auto add = [this](const QString& text, const QKeySequence& keys, std::function<void()>& call) {
    auto* action = new QAction(text, this);
    action->setShortcut(keys);
    connect(action, &QAction::triggered, this, [&call] {
      if (call) call();
    });
    addAction(action);
  };
  add(QStringLiteral("Settings…"), QKeySequence(Qt::CTRL | Qt::Key_Comma), services_.openSettings);
  add(QStringLiteral("Quit murmel"), QKeySequence(Qt::CTRL | Qt::Key_Q), services_.quit);
}

MainWindow::~MainWindow() = default;

QWidget* MainWindow::makeSplitView() {
  auto* split = new QWidget(this);
  split->setObjectName(QStringLiteral("splitView"));
  auto* columns = new QHBoxLayout(split);
  columns->setContentsMargins(0, 0, 0, 0);
  // The split passes on the sidebar's width and the detail column's limits to the window.
  columns->setSizeConstraint(QLayout::SetMinAndMaxSize);
  columns->setSpacing(0);
  sidebar_ = new Sidebar(split);
  columns->addWidget(sidebar_);

  auto* detail = new QWidget(split);
  detail->setObjectName(QStringLiteral("detailColumn"));
  auto* rows = new QVBoxLayout(detail);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  permissionBanner_ = new PermissionBanner(detail);
  updateBanner_ = new UpdateBanner(detail);
  rows->addWidget(permissionBanner_);
  rows->addWidget(updateBanner_);
  pageArea_ = new QWidget(detail);
  pageArea_->setObjectName(QStringLiteral("pageArea"));
  pageLayout_ = new QVBoxLayout(pageArea_);
  pageLayout_->setContentsMargins(0, 0, 0, 0);
  rows->addWidget(pageArea_, 1);
  columns->addWidget(detail, 1);
  // Switching pages leaves the window's size alone: the window manager neither resizes nor
  // moves it.
  pageArea_->setMinimumSize(largestPageNeed());

  connect(sidebar_, &Sidebar::selectedChanged, this, &MainWindow::showPage);
  connect(permissionBanner_, &PermissionBanner::helpRequested, this, [this] {
    if (services_.showInputAccessHelp) services_.showInputAccessHelp();
  });
  connect(permissionBanner_, &PermissionBanner::recheckRequested, this,
          [this] { services_.keyMonitor.retryPermissions(); });
  connect(permissionBanner_, &PermissionBanner::dismissRequested, this, [this] {
    bannerDismissed_ = true;
    showBanners();
  });
  connect(updateBanner_, &UpdateBanner::downloadRequested, this, [this] {
    if (auto page = services_.updates.productPage(); page && page->isValid()) {
      services_.urls.open(*page);
    }
  });
  connect(&services_.keyMonitor, &MediaKeyMonitor::isEnabledChanged, this,
          &MainWindow::showBanners);
  connect(&services_.updates, &UpdateChecker::updateAvailableChanged, this,
          &MainWindow::showBanners);
  connect(&services_.updates, &UpdateChecker::latestVersionChanged, this, &MainWindow::showBanners);

  showBanners();
  showPage(NavigationItem::home);
  // Keyboard users start in the list of pages.
  sidebar_->setFocus();
  return split;
}

void MainWindow::finishOnboarding() {
  if (onboardingDone_) return;
  onboardingDone_ = true;
  QWidget* split = makeSplitView();
  delete gate_->replaceWidget(onboarding_, split);
  // Swapped at once; the onboarding may still be inside the call that finished it.
  onboarding_->hide();
  onboarding_->deleteLater();
  onboarding_ = nullptr;
  split->show();
  sidebar_->setFocus();
  fitToPages();
}

NavigationItem MainWindow::selectedPage() const {
  return sidebar_ ? sidebar_->selected() : NavigationItem::home;
}

void MainWindow::selectPage(NavigationItem item) {
  if (sidebar_) sidebar_->select(item);
}

void MainWindow::showPage(NavigationItem item) {
  // A page shown again is built anew, from the shared objects' present values.
  if (page_) {
    pageLayout_->removeWidget(page_);
    // Swapped at once: until it is deleted, the old page would be painted with the new one.
    page_->hide();
    page_->deleteLater();
  }
  page_ = makePage(item);
  // A page of fixed size stands in the middle of the room; the others fill it.
  bool fixedSize = page_->minimumSize() == page_->maximumSize();
  pageLayout_->addWidget(page_, 1, fixedSize ? Qt::AlignCenter : Qt::Alignment());
  page_->show();
}

// The room each page needs, measured once on a page made for the purpose: a page of fixed size
// needs its size, the others their least size.
QSize MainWindow::largestPageNeed() {
  QSize need(0, 0);
  for (NavigationItem item : allNavigationItems) {
    std::unique_ptr<QWidget> page(makePage(item));
    need = need.expandedTo(page->minimumSize().expandedTo(page->minimumSizeHint()));
  }
  return need;
}

// From the guide to the pages: the window grows to what the pages ask for, as far as the screen
// allows, and is moved to stay on the screen when it grew past the screen's edge.
void MainWindow::fitToPages() {
  layout()->activate();
  const QScreen* shown = screen();
  if (!shown) return;
  QRect room = shown->availableGeometry();
  QSize wanted = sizeHint().boundedTo(room.size() * 0.9).expandedTo(minimumSize());
  if (wanted != size()) resize(wanted);
  if (!isVisible()) return;
  QRect frame = frameGeometry();
  QPoint shift(std::min(0, room.right() - frame.right()),
               std::min(0, room.bottom() - frame.bottom()));
  shift.rx() = std::max(shift.x(), room.left() - frame.left());
  shift.ry() = std::max(shift.y(), room.top() - frame.top());
  if (!shift.isNull()) move(pos() + shift);
}

QWidget* MainWindow::makePage(NavigationItem item) {
  QWidget* detail = pageArea_;
  const PageMaker* maker = nullptr;
  switch (item) {
    case NavigationItem::home:
      return new HomePage(*session_, pages_.keyName,
                          new DictationKeyNotice(services_.keyMonitor, pages_.keyFacts, detail),
                          detail);
    case NavigationItem::models:
      maker = &pages_.models;
      break;
    case NavigationItem::settings:
      maker = &pages_.settings;
      break;
    case NavigationItem::about:
      maker = &pages_.about;
      break;
  }
  QWidget* page = maker && *maker ? (*maker)(detail) : placeholderPage(item, detail);
  page->setObjectName(page->objectName().isEmpty() ? navigationTitle(item) + "Page"
                                                   : page->objectName());
  return page;
}

void MainWindow::showBanners() {
  permissionBanner_->setVisible(!services_.keyMonitor.isEnabled() && !bannerDismissed_);
  updateBanner_->showVersion(services_.updates.latestVersion());
  updateBanner_->setVisible(services_.updates.updateAvailable());
}

}  // namespace murmel

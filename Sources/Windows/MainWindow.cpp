#include "Sources/Windows/MainWindow.h"

#include <QHBoxLayout>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "Platform/Desktop/PreferenceReader.h"
#include "Platform/Desktop/PreferencesStore.h"
#include "Platform/Desktop/UrlOpener.h"
#include "Sources/Triggers/MediaKeyMonitor.h"
#include "Sources/Updates/UpdateChecker.h"
#include "Sources/Windows/HomePage.h"
#include "Sources/Windows/HomeSession.h"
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

  gate_ = new QStackedLayout(this);
  gate_->setContentsMargins(0, 0, 0, 0);
  if (!onboardingDone_) {
    onboarding_ = pages_.onboarding(this, [this] { finishOnboarding(); });
    gate_->addWidget(onboarding_);
  } else {
    gate_->addWidget(makeSplitView());
  }
  resize(sizeHint());
}

MainWindow::~MainWindow() = default;

QWidget* MainWindow::makeSplitView() {
  auto* split = new QWidget(this);
  split->setObjectName(QStringLiteral("splitView"));
  auto* columns = new QHBoxLayout(split);
  columns->setContentsMargins(0, 0, 0, 0);
  columns->setSpacing(0);
  sidebar_ = new Sidebar(split);
  columns->addWidget(sidebar_);

  auto* detail = new QWidget(split);
  detail->setObjectName(QStringLiteral("detailColumn"));
  detail_ = new QVBoxLayout(detail);
  detail_->setContentsMargins(0, 0, 0, 0);
  detail_->setSpacing(0);
  permissionBanner_ = new PermissionBanner(detail);
  updateBanner_ = new UpdateBanner(detail);
  detail_->addWidget(permissionBanner_);
  detail_->addWidget(updateBanner_);
  columns->addWidget(detail, 1);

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
  return split;
}

void MainWindow::finishOnboarding() {
  if (onboardingDone_) return;
  onboardingDone_ = true;
  QWidget* split = makeSplitView();
  gate_->addWidget(split);
  gate_->setCurrentWidget(split);
  gate_->removeWidget(onboarding_);
  // The onboarding may still be inside the call that finished it.
  onboarding_->deleteLater();
  onboarding_ = nullptr;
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
    detail_->removeWidget(page_);
    // Swapped at once: until it is deleted, the old page would be painted with the new one.
    page_->hide();
    page_->deleteLater();
  }
  page_ = makePage(item);
  // A page of fixed size sits at the top of the column, centred, right under the banners; the
  // others fill the column.
  bool fixedSize = page_->minimumSize() == page_->maximumSize();
  detail_->addWidget(page_, 1, fixedSize ? Qt::AlignHCenter | Qt::AlignTop : Qt::Alignment());
  page_->show();
}

QWidget* MainWindow::makePage(NavigationItem item) {
  QWidget* detail = detail_->parentWidget();
  const PageMaker* maker = nullptr;
  switch (item) {
    case NavigationItem::home:
      return new HomePage(*session_, pages_.keyName, detail);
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

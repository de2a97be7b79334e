// The main window on the offscreen platform: the onboarding gate, the banners with their
// buttons, the pages of the sidebar, and closing that only hides the window.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

#include "Platform/MainLoop/ManualMainLoop.h"
#include "Sources/Triggers/MediaKeyMonitor.h"
#include "Sources/Updates/UpdateChecker.h"
#include "Sources/Windows/DictationKeyNotice.h"
#include "Sources/Windows/Home/HomePage.h"
#include "Sources/Windows/Home/HomeSession.h"
#include "Sources/Windows/MainWindow.h"
#include "Sources/Windows/PermissionBanner.h"
#include "Sources/Windows/Sidebar.h"
#include "Sources/Windows/UI/Animations.h"
#include "Sources/Windows/UpdateBanner.h"
#include "Tests/Sources/Windows/MainWindow/ScriptedHomeDictation.h"
#include "Tests/Support/App/CapturedConsole.h"
#include "Tests/Support/App/FakeKeyBackends.h"
#include "Tests/Support/App/InMemoryClipboard.h"
#include "Tests/Support/App/InMemoryPreferences.h"
#include "Tests/Support/App/RecordingUrlOpener.h"
#include "Tests/Support/App/TestApplication.h"
#include "Tests/Support/App/WidgetScreenshot.h"

namespace {

using murmel::MainWindow;
using murmel::NavigationItem;

// Answers the manifest request at once with the version it is given.
class AnsweringHttp final : public platform::HttpClient {
 public:
  platform::Task<platform::HttpResult> get(QUrl, platform::HttpLimits) override {
    co_return platform::HttpResult{.status = 200, .body = body};
  }
  QByteArray body = R"({"version": "1.0.0"})";
};

// An onboarding that finishes when its one button is pressed, storing the flag as the real one.
QWidget* makeOnboarding(platform::PreferencesStore& preferences, QWidget* parent,
                        std::function<void()> finished) {
  auto* button = new QPushButton(QStringLiteral("Get Started"), parent);
  button->setObjectName(QStringLiteral("finishOnboarding"));
  QObject::connect(button, &QPushButton::clicked, button, [&preferences, finished] {
    preferences.setBool(MainWindow::onboardingKey, true);
    finished();
  });
  return button;
}

// A scrolling column of any size that asks for room for all of its 3000 pixels, like the
// settings page.
class LongColumn final : public QScrollArea {
 public:
  explicit LongColumn(QWidget* parent) : QScrollArea(parent) {
    auto* column = new QLabel(QStringLiteral("a long column"));
    column->setMinimumHeight(3000);
    setWidget(column);
  }
  QSize sizeHint() const override { return {400, 3000}; }
};

// Reports every window that is shown while it lives.
class WindowShowWatch : public QObject {
 public:
  explicit WindowShowWatch(std::function<void(QWidget*)> shown) : shown_(std::move(shown)) {
    qApp->installEventFilter(this);
  }
  ~WindowShowWatch() override { qApp->removeEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (event->type() == QEvent::Show && widget && widget->isWindow()) shown_(widget);
    return false;
  }

 private:
  std::function<void(QWidget*)> shown_;
};

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::TestApplication::offscreen();
    murmel::ui::Animations::setEnabled(false);
  }

  std::unique_ptr<MainWindow> makeWindow(bool withOnboarding = true) {
    MainWindow::Pages pages{.models = fixedPage(QSize(500, 500)),
                            .settings = scrollingPage(),
                            .about = fixedPage(QSize(500, 400)),
                            .onboarding = {}};
    pages.keyFacts = keyFacts;
    if (withOnboarding) {
      pages.onboarding = [this](QWidget* parent, std::function<void()> finished) {
        return makeOnboarding(preferences, parent, std::move(finished));
      };
    }
    auto window = std::make_unique<MainWindow>(
        MainWindow::Services{.home = dictation,
                             .clipboard = clipboard,
                             .keyMonitor = keyMonitor,
                             .updates = *updates,
                             .preferences = preferences,
                             .urls = urls,
                             .showInputAccessHelp = [this] { ++helpShown; },
                             .openSettings = [this] { requests.push_back("settings"); },
                             .quit = [this] { requests.push_back("quit"); }},
        std::move(pages));
    window->show();
    return window;
  }

  // The key monitor as it stands when access to the input devices is missing.
  void startWithoutAccess() {
    access.granted = false;
    keyMonitor.start();
    ASSERT_FALSE(keyMonitor.isEnabled());
  }
  void startWithAccess() {
    access.granted = true;
    keyMonitor.start();
    ASSERT_TRUE(keyMonitor.isEnabled());
  }
  void announce(const char* version) {
    http.body = QByteArray(R"({"version": ")") + version + R"("})";
    updates = std::make_unique<murmel::UpdateChecker>(
        http, murmel::UpdateChecker::Settings{
                  .manifestUrl = QUrl("http://127.0.0.1:9/murmel/version.json"),
                  .productPage = QUrl("https://example.org/murmel"),
                  .currentVersion = "1.0.0"});
    ASSERT_TRUE(updates->updateAvailable());
  }

  static bool shown(QWidget* widget) { return widget->isVisibleTo(widget->window()); }

  // Pages like the model and about pages, of one size only, and like the settings page, a
  // scrolling column of any size.
  static MainWindow::PageMaker fixedPage(QSize size) {
    return [size](QWidget* parent) {
      auto* page = new QWidget(parent);
      page->setFixedSize(size);
      return page;
    };
  }
  static MainWindow::PageMaker scrollingPage() {
    return [](QWidget* parent) { return new LongColumn(parent); };
  }
  // The window as the layout leaves it after a change.
  static void settle(QWidget& window) {
    QApplication::processEvents();
    window.layout()->activate();
  }

  testsupport::CapturedConsole console;
  platform::ManualMainLoop loop;
  std::vector<std::string> keyJournal;
  testsupport::FakeKeyGrab grab{keyJournal};
  testsupport::FakeKeyReader reader{keyJournal};
  testsupport::FakeInputAccess access{keyJournal};
  murmel::MediaKeyMonitor keyMonitor{loop, {.grab = grab, .reader = reader, .access = access}};
  AnsweringHttp http;
  std::unique_ptr<murmel::UpdateChecker> updates = std::make_unique<murmel::UpdateChecker>(
      http, murmel::UpdateChecker::Settings{.currentVersion = "1.0.0"});
  testsupport::ScriptedHomeDictation dictation;
  testsupport::InMemoryClipboard clipboard;
  testsupport::InMemoryPreferences preferences;
  testsupport::RecordingUrlOpener urls;
  murmel::DictationKeyNotice::Facts keyFacts{.keyName = "Dictate"};
  int helpShown = 0;
  std::vector<std::string> requests;
};

TEST_F(MainWindowTest, OnboardingShowsUntilFinishedThenTheHomePage) {
  auto window = makeWindow();
  EXPECT_TRUE(window->showsOnboarding());
  EXPECT_EQ(window->currentPage(), nullptr);
  EXPECT_EQ(window->findChild<murmel::Sidebar*>(), nullptr);

  QTest::mouseClick(window->findChild<QPushButton*>("finishOnboarding"), Qt::LeftButton);
  EXPECT_FALSE(window->showsOnboarding());
  settle(*window);
  EXPECT_GE(window->width(), murmel::Sidebar::columnWidth + murmel::HomePage::minimumPageWidth);
  EXPECT_GE(window->height(), murmel::HomePage::minimumPageHeight);
  EXPECT_GT(window->maximumWidth(), 10000) << "the guide's fixed size is gone";
  EXPECT_EQ(window->selectedPage(), NavigationItem::home);
  EXPECT_NE(qobject_cast<murmel::HomePage*>(window->currentPage()), nullptr);
  EXPECT_TRUE(shown(window->currentPage()));

  // The next window (a new launch) goes straight to the pages.
  auto next = makeWindow();
  EXPECT_FALSE(next->showsOnboarding());
  EXPECT_NE(qobject_cast<murmel::HomePage*>(next->currentPage()), nullptr);
}

TEST_F(MainWindowTest, TheStoredFlagIsReadOnlyWhenTheWindowIsMade) {
  auto window = makeWindow();
  preferences.setBool(MainWindow::onboardingKey, true);
  EXPECT_TRUE(window->showsOnboarding());
  // Without an onboarding to show, there is no gate.
  preferences.setBool(MainWindow::onboardingKey, false);
  EXPECT_FALSE(makeWindow(/*withOnboarding=*/false)->showsOnboarding());
}

TEST_F(MainWindowTest, PagesSwitchAndAreBuiltAnewWhileTheHomeSwitchesStay) {
  preferences.setBool(MainWindow::onboardingKey, true);
  auto window = makeWindow();
  window->show();
  QWidget* firstHome = window->currentPage();
  window->homeSession().setCapitalize(true);
  window->homeSession().setCopyOnStop(false);

  for (NavigationItem item : murmel::allNavigationItems) {
    window->selectPage(item);
    EXPECT_EQ(window->selectedPage(), item);
    EXPECT_EQ(window->currentPage()->objectName(),
              item == NavigationItem::home ? "homePage" : murmel::navigationTitle(item) + "Page");
    // The page left is off the screen at once, not only once it is deleted.
    auto pages = window->findChildren<QWidget*>(QRegularExpression(QStringLiteral("Page$")));
    pages.removeIf([](QWidget* page) { return !page->isVisible(); });
    EXPECT_EQ(pages, QList<QWidget*>{window->currentPage()});
  }
  window->selectPage(NavigationItem::home);
  EXPECT_NE(window->currentPage(), firstHome);
  EXPECT_TRUE(window->homeSession().capitalize());
  EXPECT_FALSE(window->homeSession().copyOnStop());
}

TEST_F(MainWindowTest, PermissionBannerFollowsTheKeyMonitorAndItsRecheck) {
  preferences.setBool(MainWindow::onboardingKey, true);
  startWithoutAccess();
  auto window = makeWindow();
  murmel::PermissionBanner* banner = window->permissionBanner();
  EXPECT_TRUE(shown(banner));
  EXPECT_FALSE(shown(window->updateBanner()));
  testsupport::saveScreenshot(*window, "main-window/permission-banner");

  QTest::mouseClick(banner->helpButton(), Qt::LeftButton);
  EXPECT_EQ(helpShown, 1);

  // The re-check asks for access again; with access now there, the banner leaves by itself.
  access.granted = true;
  QTest::mouseClick(banner->recheckButton(), Qt::LeftButton);
  EXPECT_TRUE(keyMonitor.isEnabled());
  EXPECT_FALSE(shown(banner));

  // It comes back whenever the monitor is disabled again.
  keyMonitor.stop();
  EXPECT_FALSE(keyMonitor.isEnabled());
  EXPECT_TRUE(shown(banner));
}

// While no keyboard has the key, the home page says so above its footnote, with what to do; it
// follows keyboards plugged in and out, and makes room for the words.
TEST_F(MainWindowTest, HomeSaysWhatToDoWhileNoKeyboardHasTheKey) {
  preferences.setBool(MainWindow::onboardingKey, true);
  grab.refuse = true;
  reader.status = {.devices = 0, .hotplug = true};
  startWithAccess();
  auto window = makeWindow();
  auto* notice = window->currentPage()->findChild<murmel::DictationKeyNotice*>();
  ASSERT_NE(notice, nullptr);
  auto* footnote = window->currentPage()->findChild<QLabel*>("footnote");
  ASSERT_NE(footnote, nullptr);
  auto fits = [&] {
    settle(*window);
    auto* words = notice->findChild<QLabel*>("dictationKeyNoticeText");
    QRect area(notice->mapTo(window.get(), QPoint(0, 0)), notice->size());
    EXPECT_TRUE(window->rect().contains(area));
    EXPECT_LE(area.bottom(), footnote->mapTo(window.get(), QPoint(0, 0)).y());
    EXPECT_GE(words->height(), words->heightForWidth(words->width()));
  };

  EXPECT_TRUE(shown(notice));
  EXPECT_EQ(notice->text(),
            "No keyboard here has the Dictate key. Choose one it has: put "
            "MURMEL_DICTATION_KEY=KEY_F9 (a kernel key name) in "
            "~/.config/environment.d/murmel.conf and log in again.");
  fits();
  testsupport::saveScreenshot(*window, "main-window/home-without-dictation-key");

  reader.changeDevices(1);
  EXPECT_FALSE(shown(notice));
  EXPECT_EQ(notice->text(), "");
  reader.changeDevices(0);
  EXPECT_TRUE(shown(notice));
  fits();

  // The notice is shown inside the page it is made for: shown before it has a parent, it would
  // come up as a window of its own for a moment.
  std::vector<std::string> windowsShown;
  WindowShowWatch watch([&](QWidget* window) {
    if (!qobject_cast<MainWindow*>(window))
      windowsShown.push_back(window->metaObject()->className());
  });
  auto another = makeWindow();
  EXPECT_TRUE(windowsShown.empty()) << testing::PrintToString(windowsShown);

  // A name in MURMEL_DICTATION_KEY that is no key is said too, also while a keyboard has the
  // default key that took its place.
  keyFacts.environmentProblem =
      "MURMEL_DICTATION_KEY=\"F9\" is not a kernel key name (such as KEY_F9); using KEY_DICTATE";
  reader.changeDevices(1);
  auto next = makeWindow();
  auto* named = next->currentPage()->findChild<murmel::DictationKeyNotice*>();
  ASSERT_NE(named, nullptr);
  EXPECT_TRUE(shown(named));
  EXPECT_EQ(named->text(), keyFacts.environmentProblem + ".");
}

TEST_F(MainWindowTest, ADismissedPermissionBannerStaysAwayOnEveryPage) {
  preferences.setBool(MainWindow::onboardingKey, true);
  startWithoutAccess();
  auto window = makeWindow();
  QTest::mouseClick(window->permissionBanner()->dismissButton(), Qt::LeftButton);
  EXPECT_FALSE(shown(window->permissionBanner()));
  for (NavigationItem item : murmel::allNavigationItems) {
    window->selectPage(item);
    EXPECT_FALSE(shown(window->permissionBanner()));
  }
  access.granted = true;
  keyMonitor.retryPermissions();
  keyMonitor.stop();
  EXPECT_FALSE(shown(window->permissionBanner()));

  // A new window (a new launch) shows it again.
  auto next = makeWindow();
  EXPECT_TRUE(shown(next->permissionBanner()));
}

TEST_F(MainWindowTest, UpdateBannerNamesTheVersionAndOpensTheProductPage) {
  preferences.setBool(MainWindow::onboardingKey, true);
  startWithAccess();
  announce("2.0");
  auto window = makeWindow();
  murmel::UpdateBanner* banner = window->updateBanner();
  EXPECT_TRUE(shown(banner));
  EXPECT_FALSE(shown(window->permissionBanner()));
  EXPECT_EQ(banner->message(), "Update available (v2.0)  —  please update when you get a chance");
  testsupport::saveScreenshot(*window, "main-window/update-banner");

  QTest::mouseClick(banner->downloadButton(), Qt::LeftButton);
  EXPECT_EQ(urls.opened, QList<QUrl>{QUrl("https://example.org/murmel")});
  EXPECT_EQ(murmel::UpdateBanner::messageFor(std::nullopt),
            "Update available (v)  —  please update when you get a chance");
}

TEST_F(MainWindowTest, BothBannersStackAbovetheChosenPage) {
  preferences.setBool(MainWindow::onboardingKey, true);
  startWithoutAccess();
  announce("2.0");
  auto window = makeWindow();
  auto top = [&window](QWidget* widget) { return widget->mapTo(window.get(), QPoint(0, 0)).y(); };
  for (NavigationItem item : murmel::allNavigationItems) {
    window->selectPage(item);
    QApplication::processEvents();
    int permission = top(window->permissionBanner());
    int update = top(window->updateBanner());
    int page = top(window->currentPage());
    EXPECT_LT(permission, update);
    EXPECT_LT(update, page);
  }
  window->selectPage(NavigationItem::home);
  settle(*window);
  testsupport::saveScreenshot(*window, "main-window/both-banners");
}

// Whether the page has its room in the window: a page of fixed size its own size, in the middle
// of the room; the others all of it.
void expectPageInItsRoom(QWidget& page) {
  QRect room = page.parentWidget()->rect();
  if (page.minimumSize() != page.maximumSize()) {
    EXPECT_EQ(page.geometry(), room);
    return;
  }
  EXPECT_EQ(page.size(), page.minimumSize());
  EXPECT_LE(std::abs(page.geometry().center().x() - room.center().x()), 1);
  EXPECT_LE(std::abs(page.geometry().center().y() - room.center().y()), 1);
}

// One size on every page, so that the window manager neither resizes nor moves the window: at
// least what each page needs, and no more at first.
TEST_F(MainWindowTest, WindowKeepsOneSizeOnEveryPage) {
  preferences.setBool(MainWindow::onboardingKey, true);
  startWithAccess();
  auto window = makeWindow();
  settle(*window);
  const int sidebar = murmel::Sidebar::columnWidth;
  const QSize size = window->size();
  const QSize least = window->minimumSize();
  const QPoint place = window->pos();
  EXPECT_EQ(size, least) << "no larger than the pages need";
  EXPECT_GE(least.width(), sidebar + murmel::HomePage::minimumPageWidth);
  EXPECT_GE(least.height(), std::max(murmel::HomePage::minimumPageHeight, 500));
  EXPECT_GT(window->maximumWidth(), 10000) << "the user may make it larger";
  EXPECT_GT(window->maximumHeight(), 10000);

  for (NavigationItem item : {NavigationItem::models, NavigationItem::about,
                              NavigationItem::settings, NavigationItem::home}) {
    SCOPED_TRACE(murmel::navigationTitle(item).toStdString());
    window->selectPage(item);
    settle(*window);
    EXPECT_EQ(window->size(), size);
    EXPECT_EQ(window->minimumSize(), least);
    EXPECT_EQ(window->pos(), place);
    expectPageInItsRoom(*window->currentPage());
    EXPECT_EQ(window->sidebar()->width(), sidebar) << "one sidebar width on every page";
  }
}

TEST_F(MainWindowTest, ASizeTheUserChoseHoldsOnEveryPage) {
  preferences.setBool(MainWindow::onboardingKey, true);
  startWithAccess();
  auto window = makeWindow();
  settle(*window);
  window->resize(window->size() + QSize(300, 200));
  settle(*window);
  const QSize chosen = window->size();
  for (NavigationItem item : {NavigationItem::about, NavigationItem::settings,
                              NavigationItem::models, NavigationItem::home}) {
    SCOPED_TRACE(murmel::navigationTitle(item).toStdString());
    window->selectPage(item);
    settle(*window);
    EXPECT_EQ(window->size(), chosen);
    expectPageInItsRoom(*window->currentPage());
  }
}

TEST_F(MainWindowTest, FixedPageUnderAWiderBannerStaysCentred) {
  preferences.setBool(MainWindow::onboardingKey, true);
  startWithoutAccess();
  announce("2.0");
  auto window = makeWindow();
  window->selectPage(NavigationItem::about);
  settle(*window);
  EXPECT_EQ(window->currentPage()->size(), QSize(500, 400));
  expectPageInItsRoom(*window->currentPage());
  EXPECT_EQ(window->sidebar()->width(), murmel::Sidebar::columnWidth);
}

TEST_F(MainWindowTest, OnboardingWindowHasTheGuidesSize) {
  MainWindow::Pages pages;
  pages.onboarding = [](QWidget* parent, std::function<void()>) {
    auto* guide = new QWidget(parent);
    guide->setFixedSize(540, 480);
    return guide;
  };
  MainWindow window({.home = dictation,
                     .clipboard = clipboard,
                     .keyMonitor = keyMonitor,
                     .updates = *updates,
                     .preferences = preferences,
                     .urls = urls},
                    std::move(pages));
  window.show();
  settle(window);
  EXPECT_EQ(window.minimumSize(), QSize(540, 480));
  EXPECT_EQ(window.maximumSize(), QSize(540, 480));
}

TEST_F(MainWindowTest, ShortcutsOpenTheSettingsWindowAndQuit) {
  preferences.setBool(MainWindow::onboardingKey, true);
  startWithAccess();
  auto window = makeWindow();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  QTest::keyClick(window.get(), Qt::Key_Comma, Qt::ControlModifier);
  QTest::keyClick(window.get(), Qt::Key_Q, Qt::ControlModifier);
  EXPECT_EQ(requests, (std::vector<std::string>{"settings", "quit"}));
}

TEST_F(MainWindowTest, KeyboardFocusStartsInTheListOfPages) {
  preferences.setBool(MainWindow::onboardingKey, true);
  startWithAccess();
  auto window = makeWindow();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  auto* list = window->sidebar()->findChild<QListWidget*>();
  EXPECT_EQ(QApplication::focusWidget(), list);
  // The arrow keys go through the pages from there.
  QTest::keyClick(list, Qt::Key_Down);
  EXPECT_EQ(window->selectedPage(), NavigationItem::models);
}

TEST_F(MainWindowTest, ClosingOnlyHidesTheWindow) {
  preferences.setBool(MainWindow::onboardingKey, true);
  startWithAccess();
  auto window = makeWindow();
  QPointer<MainWindow> alive = window.get();
  EXPECT_TRUE(window->close());
  QApplication::processEvents();
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(alive.isNull());
  window->show();
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->selectedPage(), NavigationItem::home);
}

}  // namespace

// For the whole program: the offscreen application lives until the process ends, and what
// fontconfig allocated for the fonts Qt looked up is still held then. It is not ours to free.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

#pragma once

#include <QWidget>
#include <functional>

#include "Sources/Windows/DictationKeyNotice.h"
#include "Sources/Windows/NavigationItem.h"

class QVBoxLayout;

namespace platform {
class Clipboard;
class PreferencesStore;
class UrlOpener;
}  // namespace platform

namespace murmel {

class HomeDictation;
class HomeSession;
class MediaKeyMonitor;
class PermissionBanner;
class Sidebar;
class UpdateBanner;
class UpdateChecker;

// The program's main window: the onboarding until the user has finished it once, then the
// sidebar with its pages, under the permission banner (while the dictation key cannot be read)
// and the update banner (while a newer version is announced). The window keeps one size across
// its pages: at least what the largest page needs, and whatever larger size the user chose; a
// page of fixed size stands in the middle of the room. Closing it only hides it; the program
// goes on running. Ctrl+, opens the settings window and Ctrl+Q quits the program.
class MainWindow final : public QWidget {
  Q_OBJECT

 public:
  // Builds a page anew each time it is shown. A page without a maker shows a placeholder.
  using PageMaker = std::function<QWidget*(QWidget* parent)>;
  // Builds the onboarding; it calls `finished` once the user is through, after storing that.
  using OnboardingMaker = std::function<QWidget*(QWidget* parent, std::function<void()> finished)>;

  struct Services {
    HomeDictation& home;
    platform::Clipboard& clipboard;
    MediaKeyMonitor& keyMonitor;
    UpdateChecker& updates;
    platform::PreferencesStore& preferences;
    platform::UrlOpener& urls;
    // Explains how to get access to the input devices.
    std::function<void()> showInputAccessHelp;
    // Opens the separate settings window, and ends the program.
    std::function<void()> openSettings;
    std::function<void()> quit;
  };
  struct Pages {
    PageMaker models;
    PageMaker settings;
    PageMaker about;
    // None: no onboarding is shown.
    OnboardingMaker onboarding;
    // The dictation key's name in the home page's footnote.
    QString keyName = QStringLiteral("microphone icon");
    // What the home page says when the key cannot work.
    DictationKeyNotice::Facts keyFacts;
  };

  static inline const QString onboardingKey = QStringLiteral("hasCompletedOnboarding");

  MainWindow(Services services, Pages pages, QWidget* parent = nullptr);
  ~MainWindow() override;
  Q_DISABLE_COPY_MOVE(MainWindow)

  bool showsOnboarding() const { return !onboardingDone_; }
  NavigationItem selectedPage() const;
  void selectPage(NavigationItem item);
  // The page in the detail column (null while the onboarding shows).
  QWidget* currentPage() const { return page_; }
  HomeSession& homeSession() const { return *session_; }
  PermissionBanner* permissionBanner() const { return permissionBanner_; }
  UpdateBanner* updateBanner() const { return updateBanner_; }
  Sidebar* sidebar() const { return sidebar_; }

 private:
  void addShortcuts();
  QWidget* makeSplitView();
  QSize largestPageNeed();
  void fitToPages();
  void finishOnboarding();
  void showPage(NavigationItem item);
  QWidget* makePage(NavigationItem item);
  void showBanners();

  Services services_;
  Pages pages_;
  HomeSession* session_ = nullptr;
  bool onboardingDone_ = true;
  bool bannerDismissed_ = false;

  QVBoxLayout* gate_ = nullptr;
  QWidget* onboarding_ = nullptr;
  Sidebar* sidebar_ = nullptr;
  PermissionBanner* permissionBanner_ = nullptr;
  UpdateBanner* updateBanner_ = nullptr;
  // Under the banners: the room every page is shown in.
  QWidget* pageArea_ = nullptr;
  QVBoxLayout* pageLayout_ = nullptr;
  QWidget* page_ = nullptr;
};

}  // namespace murmel

/*
 * Checks the Screens interface in two forms. FakeScreens has screens added, changed, made main and
 * removed by hand, and announces each change through its signals; QtScreens describes the screens
 * Qt reports. The tests cover the main screen coming first, finding the screen that holds a point
 * (a point outside every screen still gets a screen), looking a screen up by id, and ids that are
 * never reused.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QSignalSpy>

#include "Platform/Desktop/Screens/QtScreens.h"
#include "Tests/Support/App/FakeScreens.h"
#include "Tests/Support/App/TestApplication.h"

namespace {

using platform::ScreenInfo;

TEST(ScreensTest, MainScreenIsFirstAndPointsFindTheirScreen) {
  testsupport::FakeScreens screens;
  // With no screens, both lookups give nullopt rather than a screen.
  EXPECT_EQ(screens.mainScreen(), std::nullopt);
  EXPECT_EQ(screens.screenAt({10, 10}), std::nullopt);

  quint64 left = screens.add({0, 0, 1920, 1080});
  quint64 right = screens.add({1920, 0, 1280, 1024});
  // The first screen added becomes the main one.
  EXPECT_EQ(screens.mainScreen()->id, left);

  struct Case {
    const char* name;
    QPoint point;
    quint64 expected;
  };
  // The last case, (1919, 1079), is the last pixel of a 1920×1080 rectangle at the origin, because
  // a QRect's right edge is x + width − 1. x = 1920 already lies on the right screen.
  for (const Case& c : {Case{"inside the main screen", {100, 100}, left},
                        Case{"first column of the right screen", {1920, 5}, right},
                        Case{"below the right screen", {2500, 1100}, right},
                        Case{"left of everything", {-300, 500}, left},
                        Case{"last pixel of the main screen", {1919, 1079}, left}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(screens.screenAt(c.point)->id, c.expected);
  }

  screens.makeMain(right);
  EXPECT_EQ(screens.mainScreen()->id, right);
  // Making another screen main leaves the geometry of the old one as it was. An unknown id gives
  // nullopt.
  EXPECT_EQ(screens.screen(left)->geometry, QRect(0, 0, 1920, 1080));
  EXPECT_EQ(screens.screen(99), std::nullopt);
}

TEST(ScreensTest, FakeAnnouncesAddedChangedAndRemovedScreens) {
  testsupport::FakeScreens screens;
  QSignalSpy added(&screens, &platform::Screens::screenAdded);
  QSignalSpy removed(&screens, &platform::Screens::screenRemoved);
  QSignalSpy changed(&screens, &platform::Screens::screenChanged);
  QSignalSpy any(&screens, &platform::Screens::screensChanged);

  quint64 first = screens.add({0, 0, 800, 600});
  quint64 second = screens.add({800, 0, 800, 600});
  // change takes the new full geometry and the new available geometry separately.
  screens.change(second, {800, 0, 1024, 768}, {800, 0, 1024, 740});
  screens.remove(first);

  EXPECT_EQ(added.count(), 2);
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(changed.at(0).at(0).toULongLong(), second);
  ASSERT_EQ(removed.count(), 1);
  EXPECT_EQ(removed.at(0).at(0).toULongLong(), first);
  // screensChanged fires once for each of the four operations: two adds, one change and one
  // remove.
  EXPECT_EQ(any.count(), 4);
  ASSERT_EQ(screens.screens().size(), 1);
  // With the first screen gone, the second is the main one, and it holds the available geometry it
  // was given by change.
  EXPECT_EQ(screens.mainScreen()->availableGeometry, QRect(800, 0, 1024, 740));
  // Ids are never given again.
  EXPECT_NE(screens.add({0, 0, 10, 10}), first);
}

TEST(QtScreensTest, DescribesQtsScreensWithStableIds) {
  // The offscreen platform gives Qt screens without a real display.
  testsupport::TestApplication::offscreen();
  platform::QtScreens screens;
  QList<ScreenInfo> listed = screens.screens();
  ASSERT_EQ(listed.size(), QGuiApplication::screens().size());
  ASSERT_FALSE(listed.isEmpty());

  QScreen* primary = QGuiApplication::primaryScreen();
  EXPECT_EQ(listed.first().geometry, primary->geometry());
  EXPECT_EQ(listed.first().availableGeometry, primary->availableGeometry());
  EXPECT_EQ(listed.first().name, primary->name());
  EXPECT_EQ(screens.qtScreen(listed.first().id), primary);
  EXPECT_EQ(screens.qtScreen(0), nullptr);
  // A second call lists the same screens with the same ids.
  EXPECT_EQ(screens.screens(), listed);
  EXPECT_EQ(screens.screenAt(primary->geometry().center())->id, listed.first().id);
}

}  // namespace

#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPointF>
#include <QString>
#include <optional>

#include "Platform/Desktop/Screens/ScreenCoordinates.h"
#include "Sources/Indicators/CursorManager.h"
#include "Tests/Support/App/CapturedConsole.h"
#include "Tests/Support/App/FakeScreens.h"
#include "Tests/Support/App/FakeSystemEvents.h"
#include "Tests/Support/App/GuiApplication.h"
#include "Tests/Support/App/ManualLoopFixture.h"

namespace indicatortest {

// The indicators on the manual clock, with screens, a caret and a pointer that the test sets.
// The main screen is 1440 × 900 with a 25-high bar at the top and at the bottom.
class IndicatorTest : public testsupport::ManualLoopTest {
 protected:
  void SetUp() override {
    testsupport::guiApplication();
    mainScreen = screens.add({0, 0, 1440, 900});
    screens.change(mainScreen, {0, 0, 1440, 900}, {0, 25, 1440, 850});
  }

  murmel::CursorManager::Facilities facilities() {
    return {.loop = loop,
            .screens = screens,
            .systemEvents = systemEvents,
            .caretPosition = [this] { return caret; },
            .pointerPosition = [this] { return pointer; }};
  }

  // The flip against the current main screen.
  platform::ScreenCoordinates flip() const {
    return platform::ScreenCoordinates(QRectF(screens.mainScreen()->geometry));
  }

  testsupport::FakeScreens screens;
  testsupport::FakeSystemEvents systemEvents;
  testsupport::CapturedConsole console;
  quint64 mainScreen = 0;
  std::optional<QPointF> caret;  // y-up
  QPoint pointer{700, 450};      // Qt coordinates
};

// Where the indicator pictures go for review: beside the test program in the build folder.
inline QString screenshotPath(const QString& name) {
  QDir folder(QCoreApplication::applicationDirPath() + "/screenshots/indicators");
  folder.mkpath(".");
  return folder.filePath(name + ".png");
}

// A translucent window's picture over a plain desktop-like background, as it would look.
inline QImage overBackground(const QImage& picture) {
  QImage result(picture.size(), QImage::Format_ARGB32_Premultiplied);
  result.setDevicePixelRatio(picture.devicePixelRatio());
  QPainter painter(&result);
  QLinearGradient gradient(0, 0, result.width(), result.height());
  gradient.setColorAt(0, QColor(96, 132, 178));
  gradient.setColorAt(1, QColor(214, 222, 232));
  painter.fillRect(result.rect(), gradient);
  painter.drawImage(QPointF(0, 0), picture);
  return result;
}

// Saves the picture for review (over the background); small ones also four times enlarged, to
// judge their details by eye.
inline bool saveForReview(const QImage& picture, const QString& name) {
  QImage shown = overBackground(picture);
  bool saved = shown.save(screenshotPath(name));
  if (shown.width() < 480) {
    saved = shown.scaled(shown.size() * 4, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                .save(screenshotPath(name + "@4x")) &&
            saved;
  }
  return saved;
}

}  // namespace indicatortest

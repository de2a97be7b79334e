#pragma once

#include <QString>

class QWidget;

namespace testsupport {

// Pictures of windows for review by eye: PNG files in "screenshots" beside the test program in
// the build folder.
//
//   testsupport::saveScreenshot(window, "settings/settings-window");
//
// The name may hold subfolders. Returns the file's path, or an empty string when it could not
// be written.
QString screenshotPath(const QString& name);
QString saveScreenshot(QWidget& widget, const QString& name);

}  // namespace testsupport

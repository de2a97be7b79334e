#pragma once

class QApplication;

namespace testsupport {

// The test program's Qt application on the offscreen platform: the same as
// TestApplication::offscreen(), kept for the suites that call it by this name.
QApplication& guiApplication();

}  // namespace testsupport

#pragma once

class QApplication;

namespace testsupport {

// The test program's one QApplication, created on first use on the calling thread (which should be
// the main thread) with whatever platform QT_QPA_PLATFORM names; it lives until the program ends.
QApplication& guiApplication();

}  // namespace testsupport

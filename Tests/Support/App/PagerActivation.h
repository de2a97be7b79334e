#pragma once

// Xlib's display type, declared here so that Xlib's macros stay out of the tests' Qt headers.
typedef struct _XDisplay Display;

namespace testsupport {

// Asks the window manager to make the window the active one, as a pager or taskbar does when the
// user clicks its entry (an activation that the window manager carries out, unlike a program's
// own request, which it may hold back).
void activateAsPager(Display* display, unsigned long window);

}  // namespace testsupport

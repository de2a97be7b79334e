#pragma once

class QWidget;

namespace platform {

// Whether a top-level window has an entry in the desktop's task list. Qt has no flag for it; on
// X11 it is the window manager's state _NET_WM_STATE_SKIP_TASKBAR. Elsewhere nothing is done.
class X11TaskbarEntry {
 public:
  // Before the window is mapped (from its show event on) the state is written into the window's
  // own state property, which Qt keeps when it maps the window and the window manager reads
  // then. While the window is mapped (or minimized) the window manager owns that property, so it
  // is asked to change the state; a window that gets its entry back is also mapped anew, since
  // taskbars look at a window's state only when it joins their list. A window whose native
  // window does not exist yet is left alone: call this again from its show event.
  static void setShown(QWidget& window, bool shown);

  // The state as the window's property holds it now: false when it asks to be left out of the
  // task list. True outside X11 and for a window without a native window.
  static bool isShown(const QWidget& window);
};

}  // namespace platform

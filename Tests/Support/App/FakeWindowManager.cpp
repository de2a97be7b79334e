/*
 * Runs a minimal window manager on its own X connection. The constructor advertises it through a
 * 1×1 check window and root properties. process() turns _NET_ACTIVE_WINDOW requests into
 * setActive() calls, which update the root property and move input focus. The destructor removes
 * what the constructor added. setActive() and process() use the display without checking it, so
 * they need isRunning().
 */
#include "Tests/Support/App/FakeWindowManager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace testsupport {

FakeWindowManager::FakeWindowManager(const std::string& display)
    : display_(platform::X11Display::open(display.c_str())) {
  if (!display_) return;
  Display* x = display_->handle();
  Window root = display_->rootWindow();
  // An off-screen 1×1 window whose only job is to carry the check property.
  checkWindow_ = XCreateSimpleWindow(x, root, -10, -10, 1, 1, 0, 0, 0);
  Atom check = display_->atom("_NET_SUPPORTING_WM_CHECK");
  // EWMH detection needs the property on the root and on the check window, both pointing at the
  // check window.
  for (Window window : {root, checkWindow_}) {
    XChangeProperty(x, window, check, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&checkWindow_), 1);
  }
  // Only active-window support is advertised.
  Atom supported = display_->atom("_NET_ACTIVE_WINDOW");
  XChangeProperty(x, root, display_->atom("_NET_SUPPORTED"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&supported), 1);
  // Client messages to the root arrive with SubstructureNotify; redirecting (managing windows)
  // is not needed.
  XSelectInput(x, root, SubstructureNotifyMask);
  // Syncs so that other connections see the properties as soon as the constructor returns.
  XSync(x, False);
}

FakeWindowManager::~FakeWindowManager() {
  if (!display_) return;
  Display* x = display_->handle();
  Window root = display_->rootWindow();
  for (const char* name : {"_NET_SUPPORTING_WM_CHECK", "_NET_SUPPORTED", "_NET_ACTIVE_WINDOW"}) {
    XDeleteProperty(x, root, display_->atom(name));
  }
  XDestroyWindow(x, checkWindow_);
  XSync(x, False);
}

void FakeWindowManager::setActive(unsigned long window) {
  Display* x = display_->handle();
  // The trap turns X errors, such as a window that has already been destroyed, into something that
  // is not fatal.
  platform::X11ErrorTrap trap(x);
  Window active = window;
  XChangeProperty(x, display_->rootWindow(), display_->atom("_NET_ACTIVE_WINDOW"), XA_WINDOW, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&active), 1);
  XSetInputFocus(x, window, RevertToParent, CurrentTime);
  trap.sync();
}

void FakeWindowManager::process() {
  Display* x = display_->handle();
  while (XPending(x)) {
    XEvent event;
    XNextEvent(x, &event);
    // Every other event on the root, including ordinary substructure notifications, is dropped.
    if (event.type != ClientMessage ||
        event.xclient.message_type != display_->atom("_NET_ACTIVE_WINDOW")) {
      continue;
    }
    // data.l[0] is the source indication the requester sent, for example 2 from activateAsPager().
    requests_.push_back({event.xclient.window, event.xclient.data.l[0]});
    setActive(event.xclient.window);
  }
}

}  // namespace testsupport

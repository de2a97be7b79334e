/*
 * Sends the EWMH client message that a pager sends to activate a window.
 */
#include "Tests/Support/App/PagerActivation.h"

#include <X11/Xlib.h>

namespace testsupport {

void activateAsPager(Display* display, unsigned long window) {
  XEvent activate{};
  activate.xclient.type = ClientMessage;
  activate.xclient.window = window;
  activate.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  activate.xclient.format = 32;
  // The EWMH source indication: 1 is an application, 2 is a pager.
  constexpr long fromPager = 2;
  activate.xclient.data.l[0] = fromPager;
  activate.xclient.data.l[1] = CurrentTime;
  // EWMH requires these masks on client messages sent to the root, so the window manager receives
  // them.
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &activate);
  // Flushes so the request leaves immediately, even though no reply is awaited.
  XFlush(display);
}

}  // namespace testsupport

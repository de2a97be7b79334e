#include "Platform/Desktop/Windows/X11TaskbarEntry.h"

#include <QGuiApplication>
#include <QWidget>
#include <algorithm>
#include <vector>

// Xlib last: its macros (None, Bool, Status) would break Qt's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace platform {

namespace {

// Qt's own connection, so that the state is written before Qt's request that maps the window.
Display* qtDisplay() {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->display() : nullptr;
}

// The native window, when there is one; it is not made here.
Window nativeWindow(const QWidget& window) {
  if (!window.testAttribute(Qt::WA_WState_Created)) return 0;
  return static_cast<Window>(window.internalWinId());
}

std::vector<Atom> states(Display* display, Window window, Atom property) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<Atom> atoms;
  if (XGetWindowProperty(display, window, property, 0, 1024, False, XA_ATOM, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr && format == 32) {
    auto* values = reinterpret_cast<Atom*>(data);
    atoms.assign(values, values + count);
  }
  if (data != nullptr) XFree(data);
  return atoms;
}

void writeState(Display* display, Window window, Atom property, Atom skip, bool shown) {
  std::vector<Atom> atoms = states(display, window, property);
  std::erase(atoms, skip);
  if (!shown) atoms.push_back(skip);
  XChangeProperty(display, window, property, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
}

// Whether a window manager manages the window: on screen, or minimized (whose window is unmapped
// but not withdrawn).
bool isManaged(Display* display, Window window) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0) return false;
  if (attributes.map_state != IsUnmapped) return true;
  Atom wmState = XInternAtom(display, "WM_STATE", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  constexpr long iconic = 3;
  bool minimized = XGetWindowProperty(display, window, wmState, 0, 1, False, wmState, &type,
                                      &format, &count, &after, &data) == Success &&
                   data != nullptr && format == 32 && count == 1 &&
                   *reinterpret_cast<long*>(data) == iconic;
  if (data != nullptr) XFree(data);
  return minimized;
}

// Taskbars read the list of windows again only when it changes, and keep out a window that asked
// to be left out when they last read it, however its state changes afterwards. Withdrawn and
// mapped anew, the window joins the list again and every taskbar sees it. This happens on the X
// connection alone, as ICCCM has a client withdraw a window: Qt keeps the window shown (hiding
// and showing it would leave Qt's idea of the active window behind), and the window manager
// takes it in again where it was, and minimized when it was.
void mapAgain(Display* display, Window window) {
  Window root = DefaultRootWindow(display);
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0) return;
  bool minimized = attributes.map_state == IsUnmapped;

  XSizeHints size{};
  long supplied = 0;
  XGetWMNormalHints(display, window, &size, &supplied);
  Window child = 0;
  XTranslateCoordinates(display, window, root, 0, 0, &size.x, &size.y, &child);
  size.flags |= USPosition;
  XSetWMNormalHints(display, window, &size);
  XWMHints* hints = XGetWMHints(display, window);
  XWMHints state = hints != nullptr ? *hints : XWMHints{};
  if (hints != nullptr) XFree(hints);
  state.flags |= StateHint;
  state.initial_state = minimized ? IconicState : NormalState;
  XSetWMHints(display, window, &state);

  XUnmapWindow(display, window);
  XEvent withdrawn{};
  withdrawn.xunmap.type = UnmapNotify;
  withdrawn.xunmap.event = root;
  withdrawn.xunmap.window = window;
  withdrawn.xunmap.from_configure = False;
  XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &withdrawn);
  // Withdrawn, the window's states are its own again: the window manager reads them anew.
  writeState(display, window, XInternAtom(display, "_NET_WM_STATE", False),
             XInternAtom(display, "_NET_WM_STATE_SKIP_TASKBAR", False), true);
  XMapWindow(display, window);
}

// The request EWMH defines: a client message to the root window.
void askWindowManager(Display* display, Window window, Atom property, Atom skip, bool shown) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = property;
  event.xclient.format = 32;
  constexpr long remove = 0;
  constexpr long add = 1;
  constexpr long fromApplication = 1;
  event.xclient.data.l[0] = shown ? remove : add;
  event.xclient.data.l[1] = static_cast<long>(skip);
  event.xclient.data.l[2] = 0;
  event.xclient.data.l[3] = fromApplication;
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

}  // namespace

void X11TaskbarEntry::setShown(QWidget& window, bool shown) {
  Display* display = qtDisplay();
  Window native = nativeWindow(window);
  if (!display || !native) return;
  Atom property = XInternAtom(display, "_NET_WM_STATE", False);
  Atom skip = XInternAtom(display, "_NET_WM_STATE_SKIP_TASKBAR", False);
  if (!isManaged(display, native)) {
    writeState(display, native, property, skip, shown);
    XFlush(display);
    return;
  }
  std::vector<Atom> before = states(display, native, property);
  bool wasLeftOut = std::find(before.begin(), before.end(), skip) != before.end();
  askWindowManager(display, native, property, skip, shown);
  if (shown && wasLeftOut) mapAgain(display, native);
  XFlush(display);
}

bool X11TaskbarEntry::isShown(const QWidget& window) {
  Display* display = qtDisplay();
  Window native = nativeWindow(window);
  if (!display || !native) return true;
  Atom skip = XInternAtom(display, "_NET_WM_STATE_SKIP_TASKBAR", False);
  std::vector<Atom> atoms = states(display, native, XInternAtom(display, "_NET_WM_STATE", False));
  return std::find(atoms.begin(), atoms.end(), skip) == atoms.end();
}

}  // namespace platform

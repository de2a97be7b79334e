#include "Platform/Desktop/Windows/X11TaskbarEntry.h"

#include <QGuiApplication>
#include <QWidget>
#include <algorithm>
#include <vector>

// Xlib last: its macros (None, Bool, Status) would break Qt's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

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
  XWindowAttributes attributes{};
  bool mapped =
      XGetWindowAttributes(display, native, &attributes) != 0 && attributes.map_state != IsUnmapped;
  if (mapped) {
    askWindowManager(display, native, property, skip, shown);
  } else {
    writeState(display, native, property, skip, shown);
  }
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

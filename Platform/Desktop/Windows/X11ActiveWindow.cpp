/*
 * Finds and activates the active window over the connection X11Display holds. Each call first
 * checks whether an EWMH window manager advertises _NET_ACTIVE_WINDOW. If one does, the root's
 * property is read, and activation is a request to the manager. Otherwise the input focus, walked
 * up to its top-level window, stands for the active window and is set directly. Reads and requests
 * run under an X11ErrorTrap, and a result counts only when its sync returns true.
 */
#include "Platform/Desktop/Windows/X11ActiveWindow.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <vector>

namespace platform {

namespace {

// The 32-bit items of a window property of the given type; empty when the window or the property
// is missing. Xlib hands 32-bit items over as longs.
std::vector<unsigned long> readProperty(Display* display, Window window, Atom property, Atom type) {
  // Asks for at most 1024 items, since the length argument counts 32-bit units; anything beyond is
  // ignored.
  X11ErrorTrap trap(display);
  Atom actualType = 0;
  int actualFormat = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  int status = XGetWindowProperty(display, window, property, 0, 1024, False, type, &actualType,
                                  &actualFormat, &count, &remaining, &data);
  std::vector<unsigned long> items;
  // A property of another type or format is treated as missing.
  if (status == Success && trap.sync() && data && actualType == type && actualFormat == 32) {
    auto* values = reinterpret_cast<unsigned long*>(data);
    items.assign(values, values + count);
  }
  if (data) XFree(data);
  return items;
}

}  // namespace

X11ActiveWindow::X11ActiveWindow(std::shared_ptr<X11Display> display)
    : display_(std::move(display)) {}

std::optional<WindowRef> X11ActiveWindow::current() {
  if (!display_) return std::nullopt;
  auto window = windowManagerSupportsActivation() ? activeFromWindowManager() : focusedTopLevel();
  if (!window) return std::nullopt;
  // A window without _NET_WM_PID gets pid 0, which isActive and stillExists accept for any
  // process.
  return WindowRef{.id = *window, .pid = processOf(*window).value_or(0)};
}

bool X11ActiveWindow::isActive(const WindowRef& window) {
  auto active = current();
  if (!active || active->id != window.id) return false;
  // Example: a remembered {id 42, pid 0} matches whenever window 42 is active; {id 42, pid 100}
  // fails when window 42 now belongs to pid 200.
  return window.pid == 0 || active->pid == window.pid;
}

bool X11ActiveWindow::activate(const WindowRef& window) {
  if (!display_ || !stillExists(window)) return false;
  Display* display = display_->handle();
  X11ErrorTrap trap(display);
  if (windowManagerSupportsActivation()) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window.id;
    event.xclient.message_type = display_->atom("_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // source: a pager, acting for the user
    event.xclient.data.l[1] = CurrentTime;
    // The message goes to the root window with the substructure masks, where the window manager
    // receives such requests.
    XSendEvent(display, display_->rootWindow(), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
  } else {
    // No window manager to ask: raise the window and give it the keyboard ourselves.
    XRaiseWindow(display, window.id);
    // With RevertToParent, the focus passes to the window's parent if the window goes away.
    XSetInputFocus(display, window.id, RevertToParent, CurrentTime);
  }
  // Only an X error counts as failure here; a window manager carries out the request later, so
  // true means it was sent.
  return trap.sync();
}

std::vector<std::string> X11ActiveWindow::classNames(const WindowRef& window) {
  if (!display_) return {};
  X11ErrorTrap trap(display_->handle());
  XClassHint hint{};
  std::vector<std::string> names;
  // hint starts zeroed, so the frees below are right whether the call filled both strings, one, or
  // none.
  if (XGetClassHint(display_->handle(), window.id, &hint) && trap.sync()) {
    for (char* name : {hint.res_name, hint.res_class}) {
      if (name && *name) names.emplace_back(name);
    }
  }
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return names;
}

bool X11ActiveWindow::windowManagerSupportsActivation() {
  Display* display = display_->handle();
  Atom check = display_->atom("_NET_SUPPORTING_WM_CHECK");
  auto child = readProperty(display, display_->rootWindow(), check, XA_WINDOW);
  if (child.empty() || child[0] == 0) return false;
  // A window manager that has gone leaves a stale property behind: its check window must name
  // itself.
  auto self = readProperty(display, child[0], check, XA_WINDOW);
  if (self.empty() || self[0] != child[0]) return false;
  auto supported =
      readProperty(display, display_->rootWindow(), display_->atom("_NET_SUPPORTED"), XA_ATOM);
  // Checked anew on every call, so a window manager that starts or stops later is noticed.
  return std::count(supported.begin(), supported.end(), display_->atom("_NET_ACTIVE_WINDOW")) > 0;
}

std::optional<unsigned long> X11ActiveWindow::activeFromWindowManager() {
  auto active = readProperty(display_->handle(), display_->rootWindow(),
                             display_->atom("_NET_ACTIVE_WINDOW"), XA_WINDOW);
  if (active.empty() || active[0] == 0) return std::nullopt;
  return active[0];
}

std::optional<unsigned long> X11ActiveWindow::focusedTopLevel() {
  Window focus = 0;
  int revertTo = 0;
  XGetInputFocus(display_->handle(), &focus, &revertTo);
  // Without a focus window, or with the focus following the pointer, there is no window to report.
  if (focus == None || focus == PointerRoot) return std::nullopt;
  return topLevelOf(focus);
}

unsigned long X11ActiveWindow::topLevelOf(unsigned long window) {
  Display* display = display_->handle();
  X11ErrorTrap trap(display);
  Window current = window;
  while (true) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    // If the tree query fails, for example because the window has gone, the window passed in is
    // returned unchanged.
    if (!XQueryTree(display, current, &root, &parent, &children, &count)) return window;
    if (children) XFree(children);
    // The climb stops at the root's direct child that contains the focus; a parent of 0 also ends
    // it.
    if (parent == root || parent == 0) return current;
    current = parent;
  }
}

std::optional<qint64> X11ActiveWindow::processOf(unsigned long window) {
  auto pid = readProperty(display_->handle(), window, display_->atom("_NET_WM_PID"), XA_CARDINAL);
  // A pid of 0 is treated as absent, matching the 0 that WindowRef uses for an unknown process.
  if (pid.empty() || pid[0] == 0) return std::nullopt;
  return static_cast<qint64>(pid[0]);
}

bool X11ActiveWindow::stillExists(const WindowRef& window) {
  Display* display = display_->handle();
  {
    X11ErrorTrap trap(display);
    XWindowAttributes attributes;
    // The request fails, or raises an error the trap catches, when the id names no window.
    if (!XGetWindowAttributes(display, window.id, &attributes) || !trap.sync()) return false;
  }
  // A window id may be handed out again once its window is gone: the process must still match.
  if (window.pid == 0) return true;
  // No pid property gives nullopt, which never equals the nonzero pid remembered here.
  return processOf(window.id) == window.pid;
}

}  // namespace platform

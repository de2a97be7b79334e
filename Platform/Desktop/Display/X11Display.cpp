/*
 * Wraps an Xlib connection with a per-name atom cache, and provides scoped error traps. Traps form
 * a chain: the outermost installs X11ErrorTrapHandler and keeps the previous handler, each later
 * trap links to the one before, and an error goes to the innermost trap on the same display. Traps
 * must end in reverse order of creation, since each destructor makes its outer trap innermost
 * again.
 */
#include "Platform/Desktop/Display/X11Display.h"

#include <X11/Xlib.h>

namespace platform {

std::shared_ptr<X11Display> X11Display::open(const char* name) {
  Display* display = XOpenDisplay(name);
  if (!display) return nullptr;
  return std::shared_ptr<X11Display>(new X11Display(display));
}

X11Display::~X11Display() {
  XCloseDisplay(display_);
}

unsigned long X11Display::rootWindow() const {
  return DefaultRootWindow(display_);
}

unsigned long X11Display::atom(const std::string& name) {
  auto found = atoms_.find(name);
  if (found != atoms_.end()) return found->second;
  // False lets the server create the atom when it is missing, so each name gets an atom to cache.
  Atom atom = XInternAtom(display_, name.c_str(), False);
  atoms_.emplace(name, atom);
  return atom;
}

namespace {
// The innermost trap, and the handler that was installed before the outermost one.
X11ErrorTrap* innermostTrap = nullptr;
XErrorHandler handlerBeforeTraps = nullptr;
}  // namespace

struct X11ErrorTrapHandler {
  static int handle(Display* display, XErrorEvent* event) {
    for (X11ErrorTrap* trap = innermostTrap; trap; trap = trap->outer_) {
      if (trap->display_ != display) continue;
      // Only the first error is kept; later ones do not overwrite its code.
      if (trap->errorCode_ == 0) trap->errorCode_ = event->error_code;
      return 0;
    }
    return handlerBeforeTraps ? handlerBeforeTraps(display, event) : 0;
  }
};

X11ErrorTrap::X11ErrorTrap(Display* display) : display_(display), outer_(innermostTrap) {
  // Errors of requests made before the trap belong to whoever made them.
  XSync(display_, False);
  if (!outer_) handlerBeforeTraps = XSetErrorHandler(&X11ErrorTrapHandler::handle);
  innermostTrap = this;
}

X11ErrorTrap::~X11ErrorTrap() {
  // Syncing before unlinking makes errors of requests made inside the trap reach this trap rather
  // than the outer handler.
  XSync(display_, False);
  innermostTrap = outer_;
  if (!outer_) XSetErrorHandler(handlerBeforeTraps);
}

bool X11ErrorTrap::sync() {
  XSync(display_, False);
  return errorCode_ == 0;
}

}  // namespace platform

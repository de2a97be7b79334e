#pragma once

#include <map>
#include <memory>
#include <string>

// Xlib's display type, declared here so that Xlib's macros (None, Bool, KeyPress...) stay out of
// the headers that Qt code includes.
typedef struct _XDisplay Display;

namespace platform {

// A connection of our own to the X server, used on the main thread only: synthetic keys, the
// active window, and the atoms of clipboard requests. Qt's own connection stays Qt's.
class X11Display {
 public:
  // Connects to the display named by $DISPLAY (or by `name`); nothing when there is none.
  static std::shared_ptr<X11Display> open(const char* name = nullptr);
  ~X11Display();
  X11Display(const X11Display&) = delete;
  X11Display& operator=(const X11Display&) = delete;

  Display* handle() const { return display_; }
  unsigned long rootWindow() const;
  // The atom of the name, created when the server has none yet; cached.
  unsigned long atom(const std::string& name);

 private:
  explicit X11Display(Display* display) : display_(display) {}
  Display* display_;
  std::map<std::string, unsigned long> atoms_;
};

// Catches the X errors of requests made on one display while it exists, instead of Xlib's default
// handler, which ends the process (a window that has gone is an ordinary case here). Errors of
// other displays go on to the handler that was installed before. Main thread only.
class X11ErrorTrap {
 public:
  explicit X11ErrorTrap(Display* display);
  ~X11ErrorTrap();
  X11ErrorTrap(const X11ErrorTrap&) = delete;
  X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

  // Waits until the server has handled every request made so far; true when none of the requests
  // made while the trap exists failed.
  bool sync();

 private:
  friend struct X11ErrorTrapHandler;
  Display* display_;
  X11ErrorTrap* outer_;
  int errorCode_ = 0;
};

}  // namespace platform

/*
 * Reads a window's atom-list property through Xlib and turns each atom into its name, freeing
 * every buffer Xlib returns.
 */
#include "Tests/Support/App/X11AtomList.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace testsupport {

std::vector<std::string> atomNames(Display* display, unsigned long window, const char* property) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::vector<std::string> names;
  // Asks for 64 32-bit units of type ATOM from offset 0, so at most 64 atoms are named; the
  // property name is interned, being created if it is new.
  if (XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, 64, False,
                         XA_ATOM, &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    auto* atoms = reinterpret_cast<Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) {
      char* name = XGetAtomName(display, atoms[i]);
      names.emplace_back(name);
      XFree(name);
    }
  }
  // The property data is freed whether or not the read above succeeded.
  if (data != nullptr) XFree(data);
  return names;
}

}  // namespace testsupport

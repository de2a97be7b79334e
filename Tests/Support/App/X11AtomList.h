#pragma once

#include <string>
#include <vector>

// Xlib's display type, declared here so that Xlib's macros stay out of the tests' Qt headers.
typedef struct _XDisplay Display;

namespace testsupport {

// The names in a window's atom-list property (such as "_NET_WM_STATE"), in order; empty when
// the window has no such property.
std::vector<std::string> atomNames(Display* display, unsigned long window, const char* property);

}  // namespace testsupport

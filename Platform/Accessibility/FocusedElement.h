#pragma once

#include <QRectF>
#include <optional>

namespace platform {

// Where the focused element of the active program is, as its accessibility interface reports it,
// in Qt's global screen coordinates (y down). Either part may be missing.
struct FocusedElementGeometry {
  std::optional<QRectF> caret;  // the character extents at the text caret
  std::optional<QRectF> frame;  // the element's own extents
};

// Finds the focused element of the active program through the accessibility interface.
class FocusedElement {
 public:
  virtual ~FocusedElement() = default;
  // Nothing when there is no accessibility bus, no active program or no focused element.
  virtual std::optional<FocusedElementGeometry> geometry() = 0;
  // Whether the focused element is a terminal (its role says so); false when none is found.
  virtual bool isTerminal() = 0;
};

}  // namespace platform

#pragma once

#include "Platform/Accessibility/FocusedElement.h"

namespace testsupport {

// A focused element whose geometry the test sets; nothing until it does.
class FakeFocusedElement final : public platform::FocusedElement {
 public:
  std::optional<platform::FocusedElementGeometry> geometry() override { return geometry_; }
  void set(std::optional<platform::FocusedElementGeometry> geometry) { geometry_ = geometry; }

 private:
  std::optional<platform::FocusedElementGeometry> geometry_;
};

}  // namespace testsupport

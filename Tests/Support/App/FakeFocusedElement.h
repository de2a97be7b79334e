#pragma once

#include "Platform/Accessibility/FocusedElement.h"

namespace testsupport {

// A focused element whose geometry and role the test sets; nothing, and no terminal, until it does.
class FakeFocusedElement final : public platform::FocusedElement {
 public:
  std::optional<platform::FocusedElementGeometry> geometry() override { return geometry_; }
  bool isTerminal() override { return terminal_; }
  void set(std::optional<platform::FocusedElementGeometry> geometry) { geometry_ = geometry; }
  void setTerminal(bool terminal) { terminal_ = terminal; }

 private:
  std::optional<platform::FocusedElementGeometry> geometry_;
  bool terminal_ = false;
};

}  // namespace testsupport

#include "Sources/Windows/UI/Animations.h"

namespace murmel::ui {

namespace {
bool animationsEnabled = true;  // main thread only, like every widget
}  // namespace

bool Animations::enabled() {
  return animationsEnabled;
}

void Animations::setEnabled(bool enabled) {
  animationsEnabled = enabled;
}

}  // namespace murmel::ui

#pragma once

#include <functional>
#include <optional>

namespace murmel {

// The screen-edge vignette as the touchpad gesture drives it. Main thread only.
class VignetteDisplay {
 public:
  virtual ~VignetteDisplay() = default;

  // Shows the vignette on every screen at the given strength (0 to 1); an absent lock flag or lock
  // progress keeps the value shown. Ends a slow fade that is still running.
  virtual void show(float progress, std::optional<bool> locked = std::nullopt,
                    std::optional<float> lockProgress = std::nullopt) = 0;
  // Fades every screen's vignette out quickly and forgets it.
  virtual void hide() = 0;
  // Lowers the strength to 0 over the duration, then hides and calls the completion.
  virtual void beginSlowFade(double duration, std::function<void()> completion = {}) = 0;
  // Stops a slow fade and hides; the end of every dictation's stop flow calls this.
  virtual void finishFade() = 0;
};

}  // namespace murmel

#pragma once

#include <QObject>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include "Platform/Desktop/Screens/Screens.h"
#include "Platform/MainLoop/MainLoop.h"
#include "Sources/Indicators/Vignette/VignetteDisplay.h"
#include "Sources/Indicators/Vignette/VignettePanel.h"
#include "Sources/Indicators/Vignette/VignetteState.h"

namespace murmel {

// The screen-edge vignette on every screen: one panel and one state per screen, made at the first
// show that finds the screen and dropped by hide() or when the screen goes. Main thread only.
class ScreenVignetteController final : public QObject, public VignetteDisplay {
  Q_OBJECT

 public:
  ScreenVignetteController(platform::MainLoop& loop, platform::Screens& screens,
                           VignettePanelFactory makePanel, QObject* parent = nullptr);
  ~ScreenVignetteController() override;
  Q_DISABLE_COPY_MOVE(ScreenVignetteController)

  void show(float progress, std::optional<bool> locked = std::nullopt,
            std::optional<float> lockProgress = std::nullopt) override;
  void hide() override;
  void beginSlowFade(double duration, std::function<void()> completion = {}) override;
  void finishFade() override;

  // The state shown on a screen; null when the screen shows no vignette.
  const VignetteState* state(quint64 screenId) const;
  size_t panelCount() const { return shown_.size(); }
  bool isSlowFading() const { return fadeTimer_.isActive(); }

  static constexpr double fadeOutDuration = 0.3;
  static constexpr double slowFadeInterval = 0.05;

 private:
  struct ScreenVignette {
    std::unique_ptr<VignetteState> state;  // declared first: the panel's view shows it
    std::unique_ptr<VignettePanel> panel;
    QRect frame;
  };
  struct FadeOut {
    unsigned long long id;
    std::vector<ScreenVignette> vignettes;
    platform::TimerHandle timer;
  };

  void fadeOutStep(unsigned long long id, double start);
  void onScreenRemoved(quint64 screenId);

  platform::MainLoop& loop_;
  platform::Screens& screens_;
  VignettePanelFactory makePanel_;
  std::map<quint64, ScreenVignette> shown_;
  platform::TimerHandle fadeTimer_;
  std::list<FadeOut> fadingOut_;
  unsigned long long nextFadeId_ = 0;
};

}  // namespace murmel

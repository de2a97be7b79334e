/*
 * Keeps one VignetteState and one panel per screen id in shown_, and brings them in line with the
 * screen list on every show. hide moves the shown vignettes into a FadeOut entry with its own
 * timer, so several fade-outs can run while a new show builds fresh panels. beginSlowFade lowers
 * the states' progress on fadeTimer_ and ends by calling hide.
 */
#include "Sources/Indicators/Vignette/ScreenVignetteController.h"

#include <algorithm>
#include <set>

namespace murmel {

ScreenVignetteController::ScreenVignetteController(platform::MainLoop& loop,
                                                   platform::Screens& screens,
                                                   VignettePanelFactory makePanel, QObject* parent)
    : QObject(parent), loop_(loop), screens_(screens), makePanel_(std::move(makePanel)) {
  connect(&screens_, &platform::Screens::screenRemoved, this,
          &ScreenVignetteController::onScreenRemoved);
}

ScreenVignetteController::~ScreenVignetteController() {
  fadeTimer_.cancel();
  for (FadeOut& fade : fadingOut_) fade.timer.cancel();
  for (auto& [id, vignette] : shown_) vignette.panel->orderOut();
}

void ScreenVignetteController::show(float progress, std::optional<bool> locked,
                                    std::optional<float> lockProgress) {
  // A new gesture's vignette must not be taken down by the previous gesture's fade.
  fadeTimer_.cancel();
  fadeTimer_ = {};
  std::set<quint64> present;
  for (const platform::ScreenInfo& screen : screens_.screens()) {
    present.insert(screen.id);
    ScreenVignette& vignette = shown_[screen.id];
    // The state is made before the panel, because the factory receives a reference to it.
    if (!vignette.state) vignette.state = std::make_unique<VignetteState>();
    vignette.state->setProgress(progress);
    if (locked) vignette.state->setLocked(*locked);
    if (lockProgress) vignette.state->setLockProgress(*lockProgress);
    if (!vignette.panel) vignette.panel = makePanel_(screen, *vignette.state);
    // setFrame is called only when the geometry changed, so a moved or resized screen is followed
    // without resetting the frame on each show.
    if (vignette.frame != screen.geometry) {
      vignette.panel->setFrame(screen.geometry);
      vignette.frame = screen.geometry;
    }
    // A panel already in front keeps its alpha; only a panel newly ordered in starts fully opaque.
    if (!vignette.panel->isOrderedIn()) {
      vignette.panel->setAlpha(1);
      vignette.panel->orderFront();
    }
  }
  // Screens that are no longer listed are ordered out and dropped here, in addition to
  // onScreenRemoved.
  std::erase_if(shown_, [&](auto& entry) {
    if (present.contains(entry.first)) return false;
    entry.second.panel->orderOut();
    return true;
  });
}

void ScreenVignetteController::onScreenRemoved(quint64 screenId) {
  auto it = shown_.find(screenId);
  if (it == shown_.end()) return;
  it->second.panel->orderOut();
  shown_.erase(it);
}

void ScreenVignetteController::hide() {
  fadeTimer_.cancel();
  fadeTimer_ = {};
  if (shown_.empty()) return;
  FadeOut& fade = fadingOut_.emplace_back();
  fade.id = nextFadeId_++;
  // Moving the vignettes out keeps their states and panels alive for the fade, while shown_ is
  // left empty for the next show.
  for (auto& [id, vignette] : shown_) fade.vignettes.push_back(std::move(vignette));
  shown_.clear();
  double start = loop_.now();
  // Capturing the fade's id, not a reference, lets fadeOutStep look the fade up in the list and do
  // nothing once it is gone.
  fade.timer = loop_.every(1.0 / 60, [this, id = fade.id, start] { fadeOutStep(id, start); });
}

// Each panel's alpha goes to 0 with an ease-in curve; then it is ordered out and let go.
void ScreenVignetteController::fadeOutStep(unsigned long long id, double start) {
  auto fade = std::find_if(fadingOut_.begin(), fadingOut_.end(),
                           [id](const FadeOut& candidate) { return candidate.id == id; });
  if (fade == fadingOut_.end()) return;
  // The tolerance lets the tick due at the end count as the end despite rounding.
  double t = std::min((loop_.now() - start) / fadeOutDuration + 1e-9, 1.0);
  for (ScreenVignette& vignette : fade->vignettes) vignette.panel->setAlpha(1 - t * t);
  if (t < 1) return;
  fade->timer.cancel();
  for (ScreenVignette& vignette : fade->vignettes) vignette.panel->orderOut();
  fadingOut_.erase(fade);
}

void ScreenVignetteController::beginSlowFade(double duration, std::function<void()> completion) {
  fadeTimer_.cancel();
  // The fade starts from the progress of the first entry (the lowest screen id), or from 1 when
  // nothing is shown. One value serves every screen because show sets the same progress on each.
  float startStrength = shown_.empty() ? 1.0f : shown_.begin()->second.state->progress();
  double start = loop_.now();
  fadeTimer_ = loop_.every(
      slowFadeInterval, [this, duration, startStrength, start, completion = std::move(completion)] {
        // A duration of 0 or less ends the fade on the first tick.
        float t = duration > 0 ? static_cast<float>((loop_.now() - start) / duration) : 1.0f;
        t = std::min(t, 1.0f);
        for (auto& [id, vignette] : shown_) {
          // The lock flag and lock progress are cleared on every tick, so the pill drops its lock
          // group while the strength falls.
          vignette.state->setProgress(startStrength * (1 - t));
          vignette.state->setLocked(false);
          vignette.state->setLockProgress(0);
        }
        if (t < 1) return;
        // The completion may start something new: keep it past hide(), which drops this timer.
        std::function<void()> done = completion;
        fadeTimer_.cancel();
        fadeTimer_ = {};
        hide();
        if (done) done();
      });
}

void ScreenVignetteController::finishFade() {
  fadeTimer_.cancel();
  fadeTimer_ = {};
  hide();
}

const VignetteState* ScreenVignetteController::state(quint64 screenId) const {
  auto it = shown_.find(screenId);
  return it == shown_.end() ? nullptr : it->second.state.get();
}

}  // namespace murmel

#pragma once

#include <QWidget>

namespace platform {
class SystemEvents;
}

namespace murmel {

// The base of every on-screen indicator (bubble, countdown, confetti, vignette, panel): a
// frameless, translucent window above all others and on every desktop, which never takes the
// focus from the program being dictated into and lets the pointer through to the windows below.
// While the screen is locked it stays hidden, so nothing of the dictation shows above the lock
// screen; a window shown meanwhile appears at the unlock. On Qt's Wayland platform (a Wayland
// session without XWayland) it is never shown: there the compositor manages it like any window,
// tiles it and gives it the focus, and the paste would go into it.
class OverlayWindow : public QWidget {
  Q_OBJECT

 public:
  explicit OverlayWindow(platform::SystemEvents& systemEvents, QWidget* parent = nullptr);

  void setVisible(bool visible) override;

  // Shown, or waiting for the screen to be unlocked to show.
  bool isWanted() const { return wanted_; }

  // Whether a window can stand above the others without the focus: not on Qt's Wayland platform.
  static bool canStayOutOfFocus();

  // Whether transparent pixels let the desktop through. On X11 this needs a compositing manager;
  // without one they show black, so large overlays should shrink to their opaque parts.
  static bool translucencyAvailable();

 private:
  void onScreenLockedChanged(bool locked);
  void applyDesktopHints();

  platform::SystemEvents& systemEvents_;
  bool wanted_ = false;
  bool hintsApplied_ = false;
};

}  // namespace murmel

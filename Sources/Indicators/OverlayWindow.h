#pragma once

#include <QRegion>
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

 protected:
  // What of the window shows where transparent pixels would show black: without translucency the
  // window is cut to it when shown and again whenever its size changes, since a shape made for
  // another size would cut off what was added or show black where the drawing shrank. Empty: the
  // window is not cut (or cuts itself).
  virtual QRegion opaqueShape() const { return {}; }
  // A rounded rectangle's pixels, for an opaque shape.
  static QRegion roundedShape(const QRectF& rect, double radius);

  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void cutToOpaqueShape();

  void onScreenLockedChanged(bool locked);
  void applyDesktopHints();

  platform::SystemEvents& systemEvents_;
  bool wanted_ = false;
  bool hintsApplied_ = false;
};

}  // namespace murmel

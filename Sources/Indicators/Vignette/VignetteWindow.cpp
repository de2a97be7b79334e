/*
 * Builds one screen's vignette panel as an overlay window that holds a margin-free
 * VignetteOverlayView. Without translucency the view is pill-only, and the window shrinks to the
 * pill at the screen's bottom-left corner, moving again whenever the pill resizes. Otherwise
 * setFrame makes the window cover the whole screen.
 */
#include "Sources/Indicators/Vignette/VignetteWindow.h"

#include <QRegion>
#include <QVBoxLayout>

#include "Sources/Indicators/Vignette/VignetteOverlayView.h"

namespace murmel {

VignetteWindow::VignetteWindow(VignetteState& state, platform::MainLoop& loop,
                               platform::SystemEvents& systemEvents)
    : OverlayWindow(systemEvents) {
  setWindowTitle("murmel vignette");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  view_ = new VignetteOverlayView(state, loop, this);
  layout->addWidget(view_);
  // Decided once, here; setFrame and the pill-size handler both branch on it.
  view_->setPillOnly(!translucencyAvailable());
  connect(view_, &VignetteOverlayView::pillSizeChanged, this, [this] {
    if (view_->isPillOnly()) placePill();
  });
}

void VignetteWindow::setFrame(const QRect& screenGeometry) {
  screenGeometry_ = screenGeometry;
  if (view_->isPillOnly()) {
    placePill();
  } else {
    setGeometry(screenGeometry);
  }
}

// Without translucency the window is the pill itself, shaped to its rounded corners.
void VignetteWindow::placePill() {
  QSize size = view_->pillSize();
  int margin = VignetteOverlayView::pillMargin;
  // QRect::bottom() is top + height − 1, hence the +1. Example: a screen at y 0 and 1080 high with
  // a 40-high pill and margin m gives top 1080 − m − 40, so the pill's lower edge sits m above the
  // screen's edge.
  setGeometry(QRect(screenGeometry_.left() + margin,
                    screenGeometry_.bottom() + 1 - margin - size.height(), size.width(),
                    size.height()));
}

QRegion VignetteWindow::opaqueShape() const {
  return view_ && view_->isPillOnly() ? roundedShape(QRectF(rect()), 10) : QRegion();
}

VignettePanelFactory VignetteWindow::factory(platform::MainLoop& loop,
                                             platform::SystemEvents& systemEvents) {
  return [&loop, &systemEvents](const platform::ScreenInfo&, VignetteState& state) {
    return std::make_unique<VignetteWindow>(state, loop, systemEvents);
  };
}

}  // namespace murmel

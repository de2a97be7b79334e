#include "Sources/Indicators/OverlayWindow.h"

#include <QGuiApplication>
#include <QPainterPath>
#include <QPolygon>
#include <QString>

#include "Platform/Desktop/Display/SessionType.h"
#include "Platform/Desktop/Session/SystemEvents.h"

// Xlib last: its macros (None, Bool, Status) would break Qt's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace murmel {

namespace {

Display* x11Display() {
  if (QGuiApplication::platformName() != "xcb") return nullptr;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->display() : nullptr;
}

Atom atom(Display* display, const char* name) {
  return XInternAtom(display, name, False);
}

}  // namespace

OverlayWindow::OverlayWindow(platform::SystemEvents& systemEvents, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput |
                          Qt::NoDropShadowWindowHint),
      systemEvents_(systemEvents) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_X11DoNotAcceptFocus);
  setFocusPolicy(Qt::NoFocus);
  // Under XWayland the compositor manages X11 windows like its own: it would tile them and give
  // them the focus. A window it does not manage stands where we put it, above the others, and
  // takes nobody's focus.
  if (x11Display() && platform::currentSessionType() == platform::SessionType::wayland) {
    setWindowFlag(Qt::X11BypassWindowManagerHint);
  }
  connect(&systemEvents_, &platform::SystemEvents::screenLockedChanged, this,
          &OverlayWindow::onScreenLockedChanged);
}

void OverlayWindow::setVisible(bool visible) {
  wanted_ = visible;
  if (visible && !canStayOutOfFocus()) return;
  if (visible && systemEvents_.isScreenLocked()) {
    if (isVisible()) QWidget::setVisible(false);
    return;
  }
  if (visible) applyDesktopHints();
  QWidget::setVisible(visible);
  if (visible) raise();
}

void OverlayWindow::onScreenLockedChanged(bool locked) {
  if (!wanted_ || !canStayOutOfFocus()) return;
  if (locked) {
    QWidget::setVisible(false);
  } else {
    applyDesktopHints();
    QWidget::setVisible(true);
    raise();
  }
}

// Qt has no flag for "every desktop" or "not in the taskbar"; on X11 the window manager reads
// these properties when the window is mapped, and Qt keeps states it finds already set.
void OverlayWindow::applyDesktopHints() {
  if (hintsApplied_) return;
  Display* display = x11Display();
  if (!display) return;
  hintsApplied_ = true;
  auto window = static_cast<Window>(winId());
  unsigned long allDesktops = 0xFFFFFFFF;
  XChangeProperty(display, window, atom(display, "_NET_WM_DESKTOP"), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&allDesktops), 1);
  Atom states[] = {atom(display, "_NET_WM_STATE_STICKY"), atom(display, "_NET_WM_STATE_ABOVE"),
                   atom(display, "_NET_WM_STATE_SKIP_TASKBAR"),
                   atom(display, "_NET_WM_STATE_SKIP_PAGER")};
  XChangeProperty(display, window, atom(display, "_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(states), std::size(states));
  XFlush(display);
}

void OverlayWindow::showEvent(QShowEvent* event) {
  cutToOpaqueShape();
  QWidget::showEvent(event);
}

void OverlayWindow::resizeEvent(QResizeEvent* event) {
  cutToOpaqueShape();
  QWidget::resizeEvent(event);
}

void OverlayWindow::cutToOpaqueShape() {
  QRegion shape = opaqueShape();
  if (shape.isEmpty() || translucencyAvailable()) return;
  setMask(shape);
}

QRegion OverlayWindow::roundedShape(const QRectF& rect, double radius) {
  QPainterPath outline;
  outline.addRoundedRect(rect, radius, radius);
  return QRegion(outline.toFillPolygon().toPolygon());
}

bool OverlayWindow::canStayOutOfFocus() {
  return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

bool OverlayWindow::translucencyAvailable() {
  Display* display = x11Display();
  if (!display) return true;
  QByteArray selection = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(display));
  return XGetSelectionOwner(display, atom(display, selection.constData())) != None;
}

}  // namespace murmel

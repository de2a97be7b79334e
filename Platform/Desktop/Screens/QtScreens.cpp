/*
 * Gives each Qt screen a number when it is first followed and relays Qt's screen signals under
 * those numbers. The constructor follows the screens present, then listens for additions, removals
 * and primary changes; follow connects a screen's geometry and DPI signals, and forget drops them
 * with the number. screens() lists the primary first, then the rest in Qt's order.
 */
#include "Platform/Desktop/Screens/QtScreens.h"

#include <QGuiApplication>

namespace platform {

QtScreens::QtScreens(QObject* parent) : Screens(parent) {
  for (QScreen* screen : QGuiApplication::screens()) follow(screen);
  connect(qGuiApp, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
    follow(screen);
    // follow runs before the signals, so the new id is already in ids_.
    emit screenAdded(ids_.value(screen));
    emit screensChanged();
  });
  connect(qGuiApp, &QGuiApplication::screenRemoved, this, [this](QScreen* screen) {
    // The id is read before forget removes it; a screen never followed gives 0 and emits nothing.
    quint64 id = ids_.value(screen);
    forget(screen);
    if (id == 0) return;
    emit screenRemoved(id);
    emit screensChanged();
  });
  connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, [this] { emit screensChanged(); });
}

void QtScreens::follow(QScreen* screen) {
  if (ids_.contains(screen)) return;
  // Ids start at 1 and only grow, so 0 means unknown and a screen that comes back gets a new id.
  ids_.insert(screen, nextId_++);
  auto changed = [this, screen] {
    quint64 id = ids_.value(screen);
    if (id == 0) return;
    emit screenChanged(id);
    emit screensChanged();
  };
  connect(screen, &QScreen::geometryChanged, this, changed);
  connect(screen, &QScreen::availableGeometryChanged, this, changed);
  connect(screen, &QScreen::physicalDotsPerInchChanged, this, changed);
}

void QtScreens::forget(QScreen* screen) {
  // Drops every connection from this screen to this object, the lambdas made in follow among them.
  disconnect(screen, nullptr, this, nullptr);
  ids_.remove(screen);
}

ScreenInfo QtScreens::describe(QScreen* screen) const {
  return ScreenInfo{.id = ids_.value(screen),
                    .name = screen->name(),
                    .geometry = screen->geometry(),
                    .availableGeometry = screen->availableGeometry(),
                    .devicePixelRatio = screen->devicePixelRatio()};
}

QList<ScreenInfo> QtScreens::screens() const {
  QList<ScreenInfo> result;
  QScreen* primary = QGuiApplication::primaryScreen();
  if (primary && ids_.contains(primary)) result.append(describe(primary));
  for (QScreen* screen : QGuiApplication::screens()) {
    if (screen != primary && ids_.contains(screen)) result.append(describe(screen));
  }
  return result;
}

QScreen* QtScreens::qtScreen(quint64 id) const {
  // A linear scan of the values; an id already removed gives null.
  for (auto it = ids_.begin(); it != ids_.end(); ++it) {
    if (it.value() == id) return it.key();
  }
  return nullptr;
}

}  // namespace platform

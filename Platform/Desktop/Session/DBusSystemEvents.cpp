/*
 * Turns D-Bus signals into SystemEvents: login1's PrepareForSleep on the system bus gives
 * systemWoke on resume, and the ActiveChanged signal of any listed screen saver on the session bus
 * drives the lock state. A bus that is not connected is skipped, so nothing is ever emitted for
 * its events.
 */
#include "Platform/Desktop/Session/DBusSystemEvents.h"

namespace platform {

namespace {

struct ScreenSaverService {
  const char* service;
  const char* path;
  const char* interface;
};

// KDE announces on both freedesktop paths; repeated announcements of one state are ignored.
constexpr ScreenSaverService screenSavers[] = {
    {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"},
    {"org.freedesktop.ScreenSaver", "/ScreenSaver", "org.freedesktop.ScreenSaver"},
    {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver"},
    {"org.mate.ScreenSaver", "/org/mate/ScreenSaver", "org.mate.ScreenSaver"},
    {"org.cinnamon.ScreenSaver", "/org/cinnamon/ScreenSaver", "org.cinnamon.ScreenSaver"},
    {"org.xfce.ScreenSaver", "/org/xfce/ScreenSaver", "org.xfce.ScreenSaver"},
};

}  // namespace

DBusSystemEvents::DBusSystemEvents(QObject* parent)
    : DBusSystemEvents(QDBusConnection::systemBus(), QDBusConnection::sessionBus(), parent) {}

DBusSystemEvents::DBusSystemEvents(QDBusConnection systemBus, QDBusConnection sessionBus,
                                   QObject* parent)
    : SystemEvents(parent) {
  if (systemBus.isConnected()) {
    systemBus.connect("org.freedesktop.login1", "/org/freedesktop/login1",
                      "org.freedesktop.login1.Manager", "PrepareForSleep", this,
                      SLOT(onPrepareForSleep(bool)));
  }
  if (sessionBus.isConnected()) {
    for (const ScreenSaverService& saver : screenSavers) {
      // Subscribes to every listed service at once; a desktop that announces on more than one of
      // them has its repeats absorbed by locked_.
      sessionBus.connect(saver.service, saver.path, saver.interface, "ActiveChanged", this,
                         SLOT(onScreenSaverActiveChanged(bool)));
    }
  }
}

void DBusSystemEvents::onPrepareForSleep(bool goingToSleep) {
  // Only the resume edge, when the argument is false, matters; the notice sent before sleeping is
  // ignored.
  if (!goingToSleep) emit systemWoke();
}

void DBusSystemEvents::onScreenSaverActiveChanged(bool active) {
  // A repeat of the current state is dropped, so two paths announcing one change emit only once.
  if (active == locked_) return;
  locked_ = active;
  emit screenLockedChanged(locked_);
  // screenUnlocked follows screenLockedChanged(false) on each unlock.
  if (!locked_) emit screenUnlocked();
}

}  // namespace platform

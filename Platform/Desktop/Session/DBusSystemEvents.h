#pragma once

#include <QDBusConnection>

#include "Platform/Desktop/Session/SystemEvents.h"

namespace platform {

// Wake from logind's PrepareForSleep on the system bus, and the screen lock from the desktop's
// screen saver (freedesktop, GNOME, MATE, Cinnamon, Xfce) on the session bus. Only signals sent
// by the owners of those well-known names count. Without a bus the events simply never come.
class DBusSystemEvents final : public SystemEvents {
  Q_OBJECT

 public:
  DBusSystemEvents(QDBusConnection systemBus, QDBusConnection sessionBus,
                   QObject* parent = nullptr);
  // The machine's own buses.
  explicit DBusSystemEvents(QObject* parent = nullptr);

  bool isScreenLocked() const override { return locked_; }

 private slots:
  void onPrepareForSleep(bool goingToSleep);
  void onScreenSaverActiveChanged(bool active);

 private:
  bool locked_ = false;
};

}  // namespace platform

#pragma once

#include <QObject>

namespace platform {

// What the session tells about the machine waking and the screen lock. Lives on the main thread;
// its signals arrive there.
class SystemEvents : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool screenLocked READ isScreenLocked NOTIFY screenLockedChanged)

 public:
  using QObject::QObject;

  virtual bool isScreenLocked() const = 0;

 signals:
  // The machine came back from sleep.
  void systemWoke();
  // The screen lock (or screen saver) ended; follows screenLockedChanged(false).
  void screenUnlocked();
  void screenLockedChanged(bool locked);
};

}  // namespace platform

/*
 * Holds one screen's vignette values as three Qt properties, each with a getter, a setter and a
 * change signal, so views and the controller share one object. Values start at 0 and unlocked.
 */
#pragma once

#include <QObject>

namespace murmel {

// What one screen's vignette shows: its strength, the lock, and the progress toward the lock.
class VignetteState final : public QObject {
  Q_OBJECT
  Q_PROPERTY(float progress READ progress WRITE setProgress NOTIFY progressChanged)
  Q_PROPERTY(bool isLocked READ isLocked WRITE setLocked NOTIFY isLockedChanged)
  Q_PROPERTY(float lockProgress READ lockProgress WRITE setLockProgress NOTIFY lockProgressChanged)

 public:
  using QObject::QObject;

  float progress() const { return progress_; }
  bool isLocked() const { return isLocked_; }
  float lockProgress() const { return lockProgress_; }

  void setProgress(float progress);
  void setLocked(bool locked);
  void setLockProgress(float lockProgress);

 signals:
  // Emitted by setProgress only on a real change, carrying the stored value.
  void progressChanged(float progress);
  void isLockedChanged(bool locked);
  void lockProgressChanged(float lockProgress);

 private:
  float progress_ = 0;
  bool isLocked_ = false;
  float lockProgress_ = 0;
};

}  // namespace murmel

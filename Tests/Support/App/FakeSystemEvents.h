#pragma once

#include "Platform/Desktop/Session/SystemEvents.h"

namespace testsupport {

// Wake and lock events that a test sends.
class FakeSystemEvents final : public platform::SystemEvents {
  Q_OBJECT

 public:
  using SystemEvents::SystemEvents;

  bool isScreenLocked() const override { return locked_; }

  void wake() { emit systemWoke(); }
  void lock() { setLocked(true); }
  void unlock() { setLocked(false); }

 private:
  void setLocked(bool locked);

  bool locked_ = false;
};

}  // namespace testsupport

#pragma once

#include "Platform/Desktop/Screens/Screens.h"

namespace testsupport {

// Screens that a test connects, moves and disconnects. The first one added is the main screen
// until another is made main.
class FakeScreens final : public platform::Screens {
  Q_OBJECT

 public:
  using Screens::Screens;

  QList<platform::ScreenInfo> screens() const override { return screens_; }

  // Connects a screen (available geometry = geometry) and returns its id.
  quint64 add(const QRect& geometry, const QString& name = {});
  void remove(quint64 id);
  void change(quint64 id, const QRect& geometry, const QRect& availableGeometry = {});
  void makeMain(quint64 id);

 private:
  qsizetype indexOf(quint64 id) const;

  QList<platform::ScreenInfo> screens_;
  quint64 nextId_ = 1;
};

}  // namespace testsupport

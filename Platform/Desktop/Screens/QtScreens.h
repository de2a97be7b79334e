#pragma once

#include <QHash>
#include <QPointer>
#include <QScreen>

#include "Platform/Desktop/Screens/Screens.h"

namespace platform {

// The screens as Qt's GUI application sees them. Needs a QGuiApplication; lives on its thread.
class QtScreens final : public Screens {
  Q_OBJECT

 public:
  explicit QtScreens(QObject* parent = nullptr);

  QList<ScreenInfo> screens() const override;

  // The Qt screen behind an id, for placing windows; null when it is gone.
  QScreen* qtScreen(quint64 id) const;

 private:
  void follow(QScreen* screen);
  void forget(QScreen* screen);
  ScreenInfo describe(QScreen* screen) const;

  QHash<QScreen*, quint64> ids_;
  quint64 nextId_ = 1;
};

}  // namespace platform

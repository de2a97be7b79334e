#pragma once

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>
#include <optional>

namespace platform {

// One screen, in Qt's coordinates: logical pixels, y down, origin at the top left of the main
// screen (so other screens may lie at negative coordinates).
struct ScreenInfo {
  quint64 id = 0;  // stable while the screen is connected; never given to another screen
  QString name;
  QRect geometry;           // the whole screen
  QRect availableGeometry;  // without the desktop's panels
  qreal devicePixelRatio = 1;

  friend bool operator==(const ScreenInfo&, const ScreenInfo&) = default;
};

// The screens of the desktop and their changes. The main screen (the one whose top left is the
// origin, where the desktop keeps its main panel) comes first.
class Screens : public QObject {
  Q_OBJECT
  Q_PROPERTY(QList<platform::ScreenInfo> screens READ screens NOTIFY screensChanged)

 public:
  using QObject::QObject;

  virtual QList<ScreenInfo> screens() const = 0;

  // The first screen; none while no screen is connected.
  std::optional<ScreenInfo> mainScreen() const;
  std::optional<ScreenInfo> screen(quint64 id) const;
  // The screen that holds the point, else the one nearest to it; none without screens.
  std::optional<ScreenInfo> screenAt(QPoint point) const;

 signals:
  void screenAdded(quint64 id);
  void screenRemoved(quint64 id);
  // Its geometry, available geometry, name or scale changed.
  void screenChanged(quint64 id);
  // After each of the three above, and when another screen became the main one.
  void screensChanged();
};

}  // namespace platform

Q_DECLARE_METATYPE(platform::ScreenInfo)

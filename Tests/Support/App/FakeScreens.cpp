/*
 * Keeps a list of screens that tests edit, and raises the add, remove and change signals followed
 * by screensChanged(). Ids come from a counter starting at 1 and are never reused. The list's
 * order matters: index 0 is the main screen.
 */
#include "Tests/Support/App/FakeScreens.h"

#include <stdexcept>

namespace testsupport {

quint64 FakeScreens::add(const QRect& geometry, const QString& name) {
  quint64 id = nextId_++;
  // An empty name becomes "Screen <id>", for example "Screen 1" for the first screen.
  screens_.append(platform::ScreenInfo{.id = id,
                                       .name = name.isEmpty() ? QString("Screen %1").arg(id) : name,
                                       .geometry = geometry,
                                       .availableGeometry = geometry});
  emit screenAdded(id);
  emit screensChanged();
  return id;
}

void FakeScreens::remove(quint64 id) {
  screens_.removeAt(indexOf(id));
  emit screenRemoved(id);
  emit screensChanged();
}

void FakeScreens::change(quint64 id, const QRect& geometry, const QRect& availableGeometry) {
  platform::ScreenInfo& info = screens_[indexOf(id)];
  info.geometry = geometry;
  // A null available geometry (the default) means the whole screen is available.
  info.availableGeometry = availableGeometry.isNull() ? geometry : availableGeometry;
  emit screenChanged(id);
  emit screensChanged();
}

void FakeScreens::makeMain(quint64 id) {
  // Moving the screen to index 0 is what makes it main; the others keep their relative order.
  screens_.move(indexOf(id), 0);
  emit screensChanged();
}

qsizetype FakeScreens::indexOf(quint64 id) const {
  for (qsizetype i = 0; i < screens_.size(); ++i) {
    if (screens_[i].id == id) return i;
  }
  // So remove, change and makeMain throw for an unknown or already removed id.
  throw std::invalid_argument("No fake screen with this id");
}

}  // namespace testsupport

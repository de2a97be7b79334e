/*
 * Maps each main-window page to its sidebar title and icon name, and maps a title back to its
 * page. navigationItemNamed tries the four pages in order and compares the exact, case-sensitive
 * text, so "home" matches nothing.
 */
#include "Sources/Windows/NavigationItem.h"

namespace murmel {

QString navigationTitle(NavigationItem item) {
  switch (item) {
    case NavigationItem::home:
      return QStringLiteral("Home");
    case NavigationItem::models:
      return QStringLiteral("Models");
    case NavigationItem::settings:
      return QStringLiteral("Settings");
    case NavigationItem::about:
      return QStringLiteral("About");
  }
  // A value outside the four pages gets an empty title.
  return {};
}

QString navigationIcon(NavigationItem item) {
  switch (item) {
    case NavigationItem::home:
      return QStringLiteral("house.fill");
    case NavigationItem::models:
      return QStringLiteral("waveform");
    case NavigationItem::settings:
      return QStringLiteral("gearshape.fill");
    case NavigationItem::about:
      return QStringLiteral("info.circle");
  }
  // A value outside the four pages gets an empty icon name.
  return {};
}

std::optional<NavigationItem> navigationItemNamed(const QString& title) {
  for (NavigationItem item : allNavigationItems) {
    if (navigationTitle(item) == title) return item;
  }
  return std::nullopt;
}

}  // namespace murmel

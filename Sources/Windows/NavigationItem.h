#pragma once

#include <QString>
#include <array>
#include <optional>

namespace murmel {

// The pages of the main window, in the sidebar's order.
enum class NavigationItem { home, models, settings, about };

inline constexpr std::array<NavigationItem, 4> allNavigationItems = {
    NavigationItem::home, NavigationItem::models, NavigationItem::settings, NavigationItem::about};

// The sidebar's title of the page ("Home", "Models", "Settings", "About").
QString navigationTitle(NavigationItem item);
// The name of the page's symbol in the widget kit's icon set.
QString navigationIcon(NavigationItem item);
// The page whose title is exactly this text; none for any other text.
std::optional<NavigationItem> navigationItemNamed(const QString& title);

}  // namespace murmel

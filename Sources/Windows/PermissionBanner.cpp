/*
 * Builds the banner row with an orange warning symbol and its message, a "How to Enable" button, a
 * bordered re-check icon and a borderless dismiss icon. Each click is forwarded as its own signal,
 * and the banner itself acts on none of them; what follows is up to whoever listens.
 */
#include "Sources/Windows/PermissionBanner.h"

#include <QPushButton>
#include <QToolButton>

#include "Sources/Windows/UI/Colors.h"

namespace murmel {

PermissionBanner::PermissionBanner(QWidget* parent)
    : BannerRow(QStringLiteral("exclamationmark.triangle.fill"), ui::Colors::systemOrange(),
                QStringLiteral("Access to input devices (the input group) required for keyboard "
                               "shortcuts"),
                parent) {
  // The object name lets the banner be found by name, for example with findChild.
  setObjectName(QStringLiteral("permissionBanner"));
  // No desktop has a settings page for group membership, so the button explains the steps.
  help_ = addProminentButton(QStringLiteral("How to Enable"));
  recheck_ =
      addIconButton(QStringLiteral("arrow.clockwise"), QStringLiteral("Re-check permissions"),
                    /*bordered=*/true);
  dismiss_ = addIconButton(QStringLiteral("xmark"), QStringLiteral("Dismiss"), /*bordered=*/false);
  connect(help_, &QPushButton::clicked, this, &PermissionBanner::helpRequested);
  connect(recheck_, &QToolButton::clicked, this, &PermissionBanner::recheckRequested);
  connect(dismiss_, &QToolButton::clicked, this, &PermissionBanner::dismissRequested);
}

}  // namespace murmel

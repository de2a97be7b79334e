/*
 * Makes a fixed-size push button in the callout font. Only the prominent look changes the palette:
 * an accent fill with white text, and faded versions of both for the disabled state. Auto-default
 * is off, so focus alone does not make it the default button.
 */
#include "Sources/Windows/UI/ActionButton.h"

#include "Sources/Windows/UI/Colors.h"
#include "Sources/Windows/UI/TextStyle.h"

namespace murmel::ui {

ActionButton::ActionButton(const QString& title, Look look, QWidget* parent)
    : QPushButton(title, parent), look_(look) {
  setFont(textFont(TextStyle::callout));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAutoDefault(false);
  if (look_ == Look::prominent) {
    QPalette colors = palette();
    colors.setColor(QPalette::Button, Colors::accent());
    colors.setColor(QPalette::ButtonText, Qt::white);
    colors.setColor(QPalette::Disabled, QPalette::Button,
                    Colors::withOpacity(Colors::accent(), 0.35));
    colors.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(255, 255, 255, 200));
    setPalette(colors);
  }
}

}  // namespace murmel::ui

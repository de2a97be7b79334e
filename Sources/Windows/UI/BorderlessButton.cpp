/*
 * Makes a flat, fixed-size button whose look comes entirely from a style sheet and an optional
 * icon. applyLook rebuilds both from color_, so setColor changes the title, the icon, and the
 * pressed and disabled shades together. A button with an empty symbol name never gets an icon set.
 */
#include "Sources/Windows/UI/BorderlessButton.h"

#include <QFontMetrics>

#include "Sources/Windows/UI/Colors.h"
#include "Sources/Windows/UI/Symbol.h"

namespace murmel::ui {

BorderlessButton::BorderlessButton(const QString& title, const QString& symbol, TextStyle style,
                                   const QColor& color, QWidget* parent)
    : QPushButton(title, parent), symbol_(symbol), style_(style), color_(color) {
  setFlat(true);
  setCursor(Qt::PointingHandCursor);
  setFont(textFont(style_));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  applyLook();
}

void BorderlessButton::setColor(const QColor& color) {
  color_ = color;
  applyLook();
}

void BorderlessButton::applyLook() {
  // The icon is square and 2 px shorter than the font's line height: a 17 px line gives a 15 px
  // icon.
  int side = QFontMetrics(font()).height() - 2;
  if (!symbol_.isEmpty()) {
    setIcon(Symbol(symbol_).icon(color_, QSize(side, side)));
    setIconSize(QSize(side, side));
  }
  // The pressed colour is color_.darker(130) and the disabled colour is color_ at 40% opacity; all
  // three use rgba() strings so their alpha is kept.
  setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 1px 0px; background: "
                               "transparent; color: %1; text-align: left; }"
                               "QPushButton:pressed { color: %2; }"
                               "QPushButton:disabled { color: %3; }")
                    .arg(Colors::styleSheetColor(color_),
                         Colors::styleSheetColor(color_.darker(130)),
                         Colors::styleSheetColor(Colors::withOpacity(color_, 0.4))));
}

}  // namespace murmel::ui

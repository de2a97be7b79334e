#pragma once

#include <QColor>
#include <QString>

namespace murmel::ui {

// The colours the views name. The fixed ones are given by their components; the others follow
// the application's palette, so that a dark desktop theme keeps them legible.
class Colors {
 public:
  // The accent of the recording indicator, the onboarding and the style previews.
  static QColor gold() { return QColor::fromRgbF(1.0f, 0.84f, 0.0f); }
  // The touchpad vignette's glow in the style previews.
  static QColor orange() { return QColor::fromRgbF(1.0f, 0.6f, 0.2f); }

  // The desktop's standard colours for marks and short texts.
  static QColor systemBlue() { return QColor(0, 122, 255); }
  static QColor systemGreen() { return QColor(40, 170, 75); }
  static QColor systemOrange() { return QColor(255, 149, 0); }
  static QColor systemRed() { return QColor(255, 59, 48); }
  static QColor systemGray() { return QColor(142, 142, 147); }

  // The palette's highlight: selected controls and cards.
  static QColor accent();
  // Texts: the palette's text colour, and the same at half strength for explanations.
  static QColor primaryText();
  static QColor secondaryText();
  // Lines between rows, and the faint fill of a group's box.
  static QColor separator();
  static QColor groupFill();

  // The colour at an opacity from 0 to 1 (multiplied with its own).
  static QColor withOpacity(QColor color, double opacity);
  // The colour as it shows laid over an opaque background.
  static QColor over(const QColor& color, const QColor& background);

  // The contrast of a text colour on a background, as the accessibility guidelines measure it:
  // from 1 (none) to 21 (black on white). A translucent text counts as laid over the background.
  static double contrastRatio(const QColor& text, const QColor& background);
  // The least contrast of body text that reads well (the guidelines' level AA).
  static constexpr double readableContrast = 4.5;
  // The accent's hue for text on the background: the accent as it is when it reads well enough,
  // else made darker on a light background (lighter on a dark one) until it does.
  static QColor readableOn(const QColor& accent, const QColor& background,
                           double contrast = readableContrast);
  // The colour as a style sheet writes it ("rgba(255, 149, 0, 255)").
  static QString styleSheetColor(const QColor& color);
};

}  // namespace murmel::ui

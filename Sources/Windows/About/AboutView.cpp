/*
 * Builds a fixed-size page as one centred column: a stretch, then the icon, the name and the
 * version, another stretch, then the tagline and the model credit, and a last stretch. The three
 * stretches share the free height, which keeps the two groups apart. versionLabel and creditLabel
 * give access to the two labels made here.
 */
#include "Sources/Windows/About/AboutView.h"

#include <QVBoxLayout>

#include "Sources/App/ApplicationInfo.h"
#include "Sources/Windows/About/ApplicationIconView.h"
#include "Sources/Windows/UI/Colors.h"
#include "Sources/Windows/UI/TextLabel.h"

namespace murmel {

using ui::Colors;
using ui::TextLabel;
using ui::TextStyle;

// Delegates with the build's version, so both constructors lay the page out the same way.
AboutView::AboutView(QWidget* parent) : AboutView(ApplicationInfo::version(), parent) {}

AboutView::AboutView(const QString& version, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("aboutPage"));
  // The page's size is fixed, so the stretches, not the window, decide where the groups sit.
  setFixedSize(pageWidth, pageHeight);
  auto* column = new QVBoxLayout(this);
  column->setSpacing(20);

  column->addStretch();
  column->addWidget(new ApplicationIconView({.side = 128,
                                             .cornerRadius = 24,
                                             .shadowColor = QColor(0, 0, 0, 84),
                                             .shadowRadius = 4,
                                             .shadowOffset = QPointF(0, 0)},
                                            this),
                    0, Qt::AlignHCenter);
  auto* name = new TextLabel(QStringLiteral("murmel"), TextStyle::largeTitle, this);
  name->setWeight(QFont::Bold);
  column->addWidget(name, 0, Qt::AlignHCenter);
  version_ = new TextLabel(versionText(version), TextStyle::body, this);
  version_->setColor(Colors::secondaryText());
  column->addWidget(version_, 0, Qt::AlignHCenter);
  column->addStretch();

  auto* tagline =
      new TextLabel(QStringLiteral("Offline speech-to-text dictation powered by the CPU"),
                    TextStyle::subheadline, this);
  tagline->setColor(Colors::secondaryText());
  tagline->setAlignment(Qt::AlignHCenter);
  tagline->setWrapping(true);
  // The side margins narrow the wrapped text, so it breaks well short of the page's edges.
  tagline->setContentsMargins(40, 0, 40, 0);
  column->addWidget(tagline);
  // The weights are the model maker's, under a licence that asks for credit.
  credit_ = new TextLabel(creditText(), TextStyle::caption, this);
  credit_->setColor(Colors::secondaryText());
  credit_->setAlignment(Qt::AlignHCenter);
  credit_->setWrapping(true);
  // Same margins as the tagline, so both wrapped lines share one width.
  credit_->setContentsMargins(40, 0, 40, 0);
  column->addWidget(credit_);
  column->addStretch();
}

QString AboutView::creditText() {
  return QStringLiteral(
      "Speech models: Parakeet TDT 0.6B v2 and v3 by NVIDIA\n"
      "Model weights licensed under CC-BY-4.0");
}

QString AboutView::versionText(const QString& version) {
  // "1.2" gives "Version 1.2"; an empty version gives "Version Unknown".
  return QStringLiteral("Version ") + (version.isEmpty() ? QStringLiteral("Unknown") : version);
}

}  // namespace murmel

/*
 * Lays out one banner row. The constructor places a coloured symbol, the message and a stretch,
 * and subclasses append buttons after that stretch through the two add methods. The colour given
 * at construction tints the symbol and, at a tenth of its opacity, fills the whole row in
 * paintEvent.
 */
#include "Sources/Windows/BannerRow.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>

#include "Sources/Windows/UI/Colors.h"
#include "Sources/Windows/UI/Symbol.h"
#include "Sources/Windows/UI/SymbolView.h"
#include "Sources/Windows/UI/TextLabel.h"

namespace murmel {

BannerRow::BannerRow(const QString& symbol, const QColor& color, const QString& message,
                     QWidget* parent)
    : QWidget(parent), color_(color) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  layout_ = new QHBoxLayout(this);
  layout_->setContentsMargins(16, 10, 16, 10);
  layout_->setSpacing(10);

  auto* mark = new ui::SymbolView(symbol, ui::TextStyle::body, this);
  mark->setColor(color);
  layout_->addWidget(mark, 0, Qt::AlignVCenter);
  message_ = new ui::TextLabel(message, ui::TextStyle::subheadline, this);
  message_->setWeight(QFont::Medium);
  message_->setObjectName(QStringLiteral("bannerMessage"));
  layout_->addWidget(message_, 0, Qt::AlignVCenter);
  // Everything added later lands to the right of this stretch, so the buttons keep to the right
  // edge and the message keeps its place.
  layout_->addStretch(1);
}

QString BannerRow::message() const {
  return message_->text();
}

void BannerRow::setMessage(const QString& message) {
  message_->setText(message);
}

QPushButton* BannerRow::addProminentButton(const QString& title) {
  auto* button = new QPushButton(title, this);
  button->setFont(ui::textFont(ui::TextStyle::subheadline, QFont::Medium));
  button->setCursor(Qt::PointingHandCursor);
  QColor fill = ui::Colors::systemBlue();
  button->setStyleSheet(
      QStringLiteral("QPushButton { background-color: %1; color: white; border: none;"
                     " border-radius: 5px; padding: 3px 10px; }"
                     "QPushButton:pressed { background-color: %2; }")
          .arg(fill.name(), fill.darker(120).name()));
  layout_->addWidget(button, 0, Qt::AlignVCenter);
  return button;
}

QToolButton* BannerRow::addIconButton(const QString& symbol, const QString& tooltip,
                                      bool bordered) {
  auto* button = new QToolButton(this);
  // A bordered button takes the primary text colour. A borderless one takes the fainter secondary
  // colour and is only raised under the pointer.
  QColor tint = bordered ? ui::Colors::primaryText() : ui::Colors::secondaryText();
  button->setIcon(ui::Symbol(symbol).icon(tint, QSize(12, 12)));
  button->setIconSize(QSize(12, 12));
  button->setToolTip(tooltip);
  // The button shows only an icon, so the tooltip doubles as its accessible name.
  button->setAccessibleName(tooltip);
  button->setCursor(Qt::PointingHandCursor);
  button->setAutoRaise(!bordered);
  if (bordered) {
    button->setStyleSheet(
        QStringLiteral("QToolButton { border: 1px solid %1; border-radius: 5px; padding: 3px 6px;"
                       " background-color: %2; }")
            .arg(ui::Colors::withOpacity(ui::Colors::primaryText(), 0.25).name(QColor::HexArgb),
                 ui::Colors::withOpacity(Qt::white, 0.6).name(QColor::HexArgb)));
  }
  layout_->addWidget(button, 0, Qt::AlignVCenter);
  return button;
}

void BannerRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Refills the whole row with the wash on each paint; the child widgets paint over it.
  painter.fillRect(rect(), ui::Colors::withOpacity(color_, 0.10));
}

}  // namespace murmel

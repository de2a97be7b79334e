/*
 * Builds a card for one access: a gold symbol, a title over a grey subtitle, and an "Open" button
 * on the right, all on a rounded panel. A click asks the settings opener for the card's pane, and
 * only when that call returns false does the card show a selectable note from helpText for the
 * same pane. The card holds a reference to the opener, so the opener must outlive the card.
 */
#include "Sources/Windows/Onboarding/PermissionCard.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "Sources/Windows/UI/Colors.h"
#include "Sources/Windows/UI/SymbolView.h"
#include "Sources/Windows/UI/TextLabel.h"
#include "Sources/Windows/UI/WindowFocus.h"

namespace murmel {

using ui::Colors;
using ui::TextLabel;
using ui::TextStyle;

namespace {
constexpr double cornerRadius = 10;
}

PermissionCard::PermissionCard(Content content, platform::SettingsOpener& opener, QWidget* parent)
    : QWidget(parent), content_(std::move(content)), opener_(opener) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 10, 14, 10);
  row->setSpacing(14);

  auto* symbol = new ui::SymbolView(content_.icon, TextStyle::title3, this);
  symbol->setColor(Colors::gold());
  symbol->setFixedSize(32, 32);
  row->addWidget(symbol);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* title = new TextLabel(content_.title, TextStyle::body, this);
  title->setWeight(QFont::Medium);
  texts->addWidget(title);
  auto* subtitle = new TextLabel(content_.subtitle, TextStyle::caption, this);
  subtitle->setColor(Colors::secondaryText());
  texts->addWidget(subtitle);
  row->addLayout(texts);
  // The stretch pushes the button to the right edge whatever the widths of the texts.
  row->addStretch();

  open_ = new QPushButton(QStringLiteral("Open"), this);
  open_->setObjectName(QStringLiteral("openSettings"));
  open_->setFont(ui::textFont(TextStyle::caption));
  // Without auto-default the button never becomes the one Enter presses inside a dialog, and
  // Tab-only focus keeps a mouse click from moving the keyboard focus onto it.
  open_->setAutoDefault(false);
  open_->setFocusPolicy(Qt::TabFocus);
  row->addWidget(open_);
  connect(open_, &QPushButton::clicked, this, &PermissionCard::openPane);
}

QString PermissionCard::helpText(platform::SettingsPane pane) {
  switch (pane) {
    case platform::SettingsPane::accessibility:
      return QStringLiteral(
          "murmel finds the text caret over the desktop's accessibility bus (AT-SPI). If the "
          "recording bubble follows the pointer instead of the caret, switch on assistive "
          "technologies in your desktop's accessibility settings, then log out and back in.");
    case platform::SettingsPane::inputDevices:
      return QStringLiteral(
          "murmel reads the dictation key and the touchpad from the input devices, which needs "
          "membership of the \"input\" group. Ask your administrator to add you, or run this in "
          "a terminal, then log out and back in:\n\nsudo usermod -aG input $USER");
    case platform::SettingsPane::microphone:
      return QStringLiteral(
          "Linux lets murmel use the microphone without asking. To choose the microphone it "
          "records from, open your desktop's sound settings or the Settings page of murmel.");
  }
  // Reached only for a pane value outside the three cases above, which yields an empty note.
  return {};
}

void PermissionCard::openPane() {
  // A pane that opened needs no note.
  if (opener_.open(content_.pane)) return;
  auto* note = new QMessageBox(QMessageBox::Information, content_.title, helpText(content_.pane),
                               QMessageBox::Ok, this);
  note->setObjectName(QStringLiteral("permissionHelp"));
  // The box frees itself when closed, so repeated clicks do not pile up hidden boxes; open() shows
  // it window-modal and returns at once.
  note->setAttribute(Qt::WA_DeleteOnClose);
  note->setTextInteractionFlags(Qt::TextSelectableByMouse);
  ui::WindowFocus::returnWhenClosed(*note);
  note->open();
}

void PermissionCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset puts the 1-pixel pen on whole pixels, so the border is crisp and is not
  // clipped at the widget's edge.
  QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(QPen(Colors::withOpacity(Colors::systemGray(), 0.15), 1));
  painter.setBrush(palette().color(QPalette::Base));
  painter.drawRoundedRect(card, cornerRadius, cornerRadius);
}

}  // namespace murmel

/*
 * Builds a settings row of a title, an optional wrapping grey subtitle and a toggle switch tied to
 * a Binding. Flipping the switch writes the wanted value through the binding, and refresh reads
 * the binding back into the switch, once here at construction and again whenever the owner calls
 * it.
 */
#include "Sources/Windows/Settings/SettingsToggleRow.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "Sources/Windows/UI/Colors.h"
#include "Sources/Windows/UI/TextLabel.h"
#include "Sources/Windows/UI/ToggleSwitch.h"

namespace murmel {

using ui::TextLabel;
using ui::TextStyle;

SettingsToggleRow::SettingsToggleRow(const QString& title, const std::optional<QString>& subtitle,
                                     Binding isOn, QWidget* parent)
    : QWidget(parent), isOn_(std::move(isOn)) {
  setMinimumHeight(44);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  title_ = new TextLabel(title, TextStyle::body, this);
  texts->addWidget(title_);
  if (subtitle) {
    subtitle_ = new TextLabel(*subtitle, TextStyle::caption2, this);
    subtitle_->setColor(ui::Colors::secondaryText());
    subtitle_->setWrapping(true);
    texts->addWidget(subtitle_);
  }
  // The title and its subtitle stay together, centred as one block in a row taller than they.
  texts->insertStretch(0);
  texts->addStretch();
  // Stretch factor 1 gives the texts all spare width, so a long subtitle wraps instead of pushing
  // the switch off the row.
  row->addLayout(texts, 1);

  toggle_ = new ui::ToggleSwitch(this);
  // The switch shows no text, so its accessible name is taken from the title.
  toggle_->setAccessibleName(title);
  row->addWidget(toggle_, 0, Qt::AlignVCenter);

  // No refresh follows the write, so the switch shows what was flipped until the owner calls
  // refresh.
  connect(toggle_, &ui::ToggleSwitch::flipped, this, [this](bool wanted) { isOn_.write(wanted); });
  refresh();
}

void SettingsToggleRow::refresh() {
  toggle_->setOn(isOn_.read());
}

}  // namespace murmel

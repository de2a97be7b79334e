/*
 * Lays out a titled row with a device menu capped at 200 pixels and a Refresh link below it, then
 * keeps the menu a mirror of the microphone manager. The manager's list signal rebuilds the items,
 * its selection signal moves the current item, and a user's pick goes through choose to
 * selectMicrophone. The first item, "System Default", carries no data and is followed by a
 * separator, so device items start at index 2 and carry their id as a quint32.
 */
#include "Sources/Windows/Settings/MicrophoneSelectorRow.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "Sources/Audio/MicrophoneManager.h"
#include "Sources/Windows/UI/BorderlessButton.h"
#include "Sources/Windows/UI/Colors.h"
#include "Sources/Windows/UI/TextLabel.h"

namespace murmel {

using ui::TextLabel;
using ui::TextStyle;

MicrophoneSelectorRow::MicrophoneSelectorRow(MicrophoneManager& micManager, QWidget* parent)
    : QWidget(parent), micManager_(micManager) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  auto* choiceLine = new QHBoxLayout;
  choiceLine->setSpacing(12);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(new TextLabel(QStringLiteral("Microphone"), TextStyle::body, this));
  auto* explanation = new TextLabel(QStringLiteral("Select which microphone to use for dictation"),
                                    TextStyle::caption2, this);
  explanation->setColor(ui::Colors::secondaryText());
  texts->addWidget(explanation);
  // The title and its explanation stay together, centred beside the taller menu.
  texts->insertStretch(0);
  texts->addStretch();
  choiceLine->addLayout(texts);
  choiceLine->addStretch();
  menu_ = new QComboBox(this);
  menu_->setMaximumWidth(200);
  menu_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  choiceLine->addWidget(menu_);
  auto* choiceHolder = new QWidget(this);
  choiceHolder->setLayout(choiceLine);
  choiceLine->setContentsMargins(0, 0, 0, 0);
  choiceHolder->setMinimumHeight(44);
  column->addWidget(choiceHolder);

  auto* refreshLine = new QHBoxLayout;
  refreshLine->addStretch();
  refresh_ = new ui::BorderlessButton(QStringLiteral("Refresh"), QStringLiteral("arrow.clockwise"),
                                      TextStyle::caption, ui::Colors::systemBlue(), this);
  refreshLine->addWidget(refresh_);
  column->addLayout(refreshLine);

  // activated fires only on a user's pick, not on setCurrentIndex, so rebuilding the menu never
  // hands a choice back to the manager. Item 0 has no data and turns into nullopt.
  connect(menu_, &QComboBox::activated, this, [this](int index) {
    QVariant data = menu_->itemData(index);
    choose(data.isValid() ? std::optional<quint32>(data.value<quint32>()) : std::nullopt);
  });
  // Refresh only asks the manager; the menu changes when availableMicrophonesChanged arrives.
  connect(refresh_, &QPushButton::clicked, this, [this] { micManager_.refreshDevices(); });
  connect(&micManager_, &MicrophoneManager::availableMicrophonesChanged, this,
          &MicrophoneSelectorRow::showDevices);
  connect(&micManager_, &MicrophoneManager::selectedDeviceIDChanged, this,
          &MicrophoneSelectorRow::showSelection);
  showDevices();
}

void MicrophoneSelectorRow::choose(std::optional<quint32> deviceId) {
  std::optional<AudioDevice> device;
  if (deviceId) {
    // An id no longer in the list leaves device empty, which the manager receives just as it would
    // "System Default".
    for (const AudioDevice& listed : micManager_.availableMicrophones()) {
      if (listed.id == *deviceId) {
        device = listed;
        break;
      }
    }
  }
  micManager_.selectMicrophone(device);
  // The menu already shows the pick; the manager's choice is what counts.
  showSelection();
}

void MicrophoneSelectorRow::showDevices() {
  // The blocker silences the menu's signals while it is cleared and refilled, and lifts that when
  // it goes out of scope.
  QSignalBlocker quiet(menu_);
  menu_->clear();
  menu_->addItem(QStringLiteral("System Default"));
  // The separator takes an item index of its own, which is why devices begin at index 2.
  menu_->insertSeparator(1);
  for (const AudioDevice& device : micManager_.availableMicrophones()) {
    menu_->addItem(device.name, QVariant::fromValue<quint32>(device.id));
  }
  showSelection();
}

void MicrophoneSelectorRow::showSelection() {
  QSignalBlocker quiet(menu_);
  std::optional<quint32> selected = micManager_.selectedDeviceID();
  if (!selected) {
    menu_->setCurrentIndex(0);
    return;
  }
  // A choice missing from the list shows no item, rather than a wrong one.
  menu_->setCurrentIndex(menu_->findData(QVariant::fromValue<quint32>(*selected)));
}

}  // namespace murmel

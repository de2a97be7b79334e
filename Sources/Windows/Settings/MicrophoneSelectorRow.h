#pragma once

#include <QWidget>
#include <optional>

class QComboBox;

namespace murmel {

class MicrophoneManager;

namespace ui {
class BorderlessButton;
}

// The settings row that chooses the microphone dictation records from: "System Default" or one
// of the input devices the microphone manager lists, and a button that lists them again. The
// row shows the manager's list and choice and hands every pick to the manager.
class MicrophoneSelectorRow final : public QWidget {
  Q_OBJECT

 public:
  explicit MicrophoneSelectorRow(MicrophoneManager& micManager, QWidget* parent = nullptr);

  QComboBox* menu() const { return menu_; }
  ui::BorderlessButton* refreshButton() const { return refresh_; }

  // What picking a menu item does: none stands for "System Default"; a device that has left the
  // list in the meantime counts as "System Default" too.
  void choose(std::optional<quint32> deviceId);

 private:
  void showDevices();
  void showSelection();

  MicrophoneManager& micManager_;
  QComboBox* menu_ = nullptr;
  ui::BorderlessButton* refresh_ = nullptr;
};

}  // namespace murmel

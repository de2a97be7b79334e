#pragma once

#include <QWidget>
#include <functional>
#include <optional>

namespace murmel {

namespace ui {
class TextLabel;
class ToggleSwitch;
}  // namespace ui

// A settings row with a title, an optional explanation under it and a switch at the trailing
// edge. The switch shows what the binding reads; flipping it hands the wanted position to the
// binding's write, and the switch moves only when refresh() finds the value changed.
class SettingsToggleRow final : public QWidget {
  Q_OBJECT

 public:
  struct Binding {
    std::function<bool()> read;
    std::function<void(bool)> write;
  };

  SettingsToggleRow(const QString& title, const std::optional<QString>& subtitle, Binding isOn,
                    QWidget* parent = nullptr);

  ui::ToggleSwitch* toggle() const { return toggle_; }
  ui::TextLabel* titleLabel() const { return title_; }
  // Nothing when the row has no explanation.
  ui::TextLabel* subtitleLabel() const { return subtitle_; }

  // Shows the bound value again; connected to the value's change signal.
  void refresh();

 private:
  Binding isOn_;
  ui::TextLabel* title_ = nullptr;
  ui::TextLabel* subtitle_ = nullptr;
  ui::ToggleSwitch* toggle_ = nullptr;
};

}  // namespace murmel

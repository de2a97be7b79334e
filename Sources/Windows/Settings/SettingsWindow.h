#pragma once

#include <QWidget>
#include <functional>

#include "Sources/Windows/Settings/SettingsView.h"

namespace murmel {

// The separate settings window: the settings page as its whole content, on the same objects as
// the page in the main window, so that both show every change at once. It is as large as the
// page asks for, within the screen.
class SettingsWindow final : public QWidget {
  Q_OBJECT

 public:
  explicit SettingsWindow(SettingsView::Objects objects, QWidget* parent = nullptr);

  SettingsView* settingsView() const { return view_; }

  // Shows the window, or brings it to the front when it is open already.
  void present();
  // Ctrl+Q in this window calls it, as in the main window.
  void setQuit(std::function<void()> quit);

  QSize sizeHint() const override;

 private:
  SettingsView* view_ = nullptr;
  std::function<void()> quit_;
};

}  // namespace murmel

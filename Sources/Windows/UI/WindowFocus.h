#pragma once

class QDialog;
class QWidget;

namespace murmel::ui {

// Getting the program's windows in front of the user, and the keyboard back to them.
class WindowFocus {
 public:
  // Shows the window and makes it the active one, from wherever it is: hidden, minimized or
  // behind other windows. A minimized window stays minimized through show() and activation alone:
  // it has to be restored.
  static void bringToFront(QWidget& window);

  // When the dialog closes, its parent's window becomes the active one again. A window manager
  // hands the focus of a closed dialog to a window it picks, and some skip windows kept out of
  // the taskbar, as ours are while the tray icon stands for them, and pick another program's.
  static void returnWhenClosed(QDialog& dialog);
};

}  // namespace murmel::ui

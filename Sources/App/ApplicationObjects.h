#pragma once

#include <functional>
#include <memory>

#include "Platform/MainLoop/MainLoop.h"
#include "Platform/MainLoop/Task.h"

namespace murmel {

class MainWindow;

// Every process-wide object of the running program, made once by `main` in dependency order
// and destroyed in the reverse order: preferences, the speech engine, sound, the triggers, the
// paste, the settings, the dictation flow, the launch and the main window.
class ApplicationObjects final {
 public:
  // `quit` ends the program the one way it ends (prepareForQuit comes with it): the tray menu
  // and the main window's Ctrl+Q call it.
  ApplicationObjects(platform::MainLoop& loop, std::function<void()> quit);
  ~ApplicationObjects();
  ApplicationObjects(const ApplicationObjects&) = delete;
  ApplicationObjects& operator=(const ApplicationObjects&) = delete;

  MainWindow& mainWindow();
  // Shows the main window and brings it forward.
  void showMainWindow();
  // When the user quits: a dictation being transcribed or pasted is let finish, within a limit,
  // and the earlier clipboard is given back (AppState::finishPastesBeforeQuit).
  platform::Task<> finishPastesBeforeQuit();
  // Quit asked for again: that wait ends now.
  void hurryQuit();
  // Before the program ends: the volume back, the marker gone. Only the first call does it.
  void prepareForQuit();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
  bool preparedForQuit_ = false;
};

}  // namespace murmel

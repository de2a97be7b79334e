#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "Platform/Desktop/Display/SessionType.h"
#include "Platform/Desktop/Display/WaylandConnection.h"
#include "Platform/Desktop/Display/X11Display.h"
#include "Platform/Input/SyntheticKeys.h"

namespace platform {
class WaylandSeatKeymap;
}

namespace murmel {

// How this session's Ctrl+V is pressed, chosen once at start. In an X11 session: XTest. In a
// Wayland session, where XTest reaches only X11 programs, the first that works of the
// compositor's virtual keyboard, a uinput keyboard (where /dev/uinput is writable), or no way at
// all (the text then stays on the clipboard).
class PasteKeys final {
 public:
  enum class Way { xtest, virtualKeyboard, uinput, none };

  struct Session {
    platform::SessionType type = platform::SessionType::unknown;
    std::shared_ptr<platform::X11Display> x11;             // null without an X display
    std::shared_ptr<platform::WaylandConnection> wayland;  // null without a compositor
    std::string waylandDisplay;  // the compositor's socket; empty: $WAYLAND_DISPLAY
    std::filesystem::path uinput = "/dev/uinput";
  };

  explicit PasteKeys(const Session& session);
  ~PasteKeys();
  PasteKeys(const PasteKeys&) = delete;
  PasteKeys& operator=(const PasteKeys&) = delete;

  Way way() const { return way_; }
  platform::SyntheticKeys& keys() { return *keys_; }
  // Why no way was found (empty when one was).
  const std::string& unavailableReason() const { return unavailableReason_; }
  // The line that tells at start which way was chosen, or why there is none.
  std::string startLine() const;

 private:
  bool tryVirtualKeyboard(const Session& session);
  bool tryUinput(const Session& session, std::string& failure);

  Way way_ = Way::none;
  std::unique_ptr<platform::WaylandSeatKeymap> seatKeymap_;  // for the uinput keyboard
  std::unique_ptr<platform::SyntheticKeys> keys_;
  std::string unavailableReason_;
};

}  // namespace murmel

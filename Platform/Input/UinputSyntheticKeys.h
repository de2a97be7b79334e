#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Input/SyntheticKeys.h"
#include "Platform/Input/UinputDevice.h"
#include "Platform/Input/XkbKeymap.h"

namespace platform {

// Synthetic keys through a uinput keyboard: the kernel hands them to the compositor like a real
// keyboard's, so they work on every compositor (GNOME and KDE included) and reach whichever
// window has the focus. The compositor reads the keys through the desktop's own layout, so the
// key that types v comes from the seat's keymap where the compositor tells it, otherwise from
// xkbcommon's default layout.
class UinputSyntheticKeys final : public SyntheticKeys {
 public:
  // The text of the seat's keymap, nothing when unknown.
  using SeatKeymap = std::function<std::optional<std::string>()>;

  UinputSyntheticKeys(std::unique_ptr<UinputDevice> device, SeatKeymap seatKeymap);

  std::optional<SyntheticKeyEvent> createEvent(SyntheticKey key, bool down) override;
  // The key's event followed by a report, as a keyboard sends them.
  void post(const SyntheticKeyEvent& event) override;

 private:
  std::unique_ptr<UinputDevice> device_;
  SeatKeymap seatKeymap_;
  std::optional<std::string> keymapSource_;  // the seat's keymap text the one below came from
  std::optional<XkbKeymap> keymap_;
};

}  // namespace platform

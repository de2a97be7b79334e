/*
 * Chooses at construction how synthetic paste keys are made. A session that is not Wayland always
 * uses XTest. A Wayland session tries the compositor's virtual keyboard, then a uinput device, and
 * otherwise uses a key source that makes no events, recording why for startLine. way_ records the
 * choice and keys_ holds the key source.
 */
#include "Sources/Paste/PasteKeys.h"

#include <variant>

#include "Platform/Input/LibevdevUinputDevice.h"
#include "Platform/Input/UinputSyntheticKeys.h"
#include "Platform/Input/WaylandSeatKeymap.h"
#include "Platform/Input/WaylandVirtualKeyboard.h"
#include "Platform/Input/XTestSyntheticKeys.h"

namespace murmel {

namespace {

// Keys that can never be made: the paste then reports its failure.
class NoSyntheticKeys final : public platform::SyntheticKeys {
 public:
  std::optional<platform::SyntheticKeyEvent> createEvent(platform::SyntheticKey, bool) override {
    return std::nullopt;
  }
  void post(const platform::SyntheticKeyEvent&) override {}
};

}  // namespace

PasteKeys::PasteKeys(const Session& session) {
  if (session.type != platform::SessionType::wayland) {
    way_ = Way::xtest;
    keys_ = std::make_unique<platform::XTestSyntheticKeys>(session.x11);
    return;
  }
  if (tryVirtualKeyboard(session)) return;
  std::string uinputFailure;
  if (tryUinput(session, uinputFailure)) return;
  keys_ = std::make_unique<NoSyntheticKeys>();
  // Example: with no compositor connection and a uinput failure R, the reason reads "no connection
  // to the Wayland compositor, and no uinput keyboard (R)".
  unavailableReason_ = (session.wayland ? "the compositor offers no virtual keyboard"
                                        : "no connection to the Wayland compositor") +
                       std::string(", and no uinput keyboard (") + uinputFailure + ")";
}

PasteKeys::~PasteKeys() = default;

bool PasteKeys::tryVirtualKeyboard(const Session& session) {
  if (!session.wayland) return false;
  // A connection of its own: a compositor that refuses the keyboard ends the connection it was
  // asked on, and the clipboard's must go on.
  auto connection = platform::WaylandConnection::open(
      session.waylandDisplay.empty() ? nullptr : session.waylandDisplay.c_str());
  auto keyboard = std::make_unique<platform::WaylandVirtualKeyboard>(connection);
  // Both checks must pass; otherwise the keyboard and its connection are dropped and uinput is
  // tried next.
  if (!keyboard->isOffered() || !keyboard->isAccepted()) return false;
  way_ = Way::virtualKeyboard;
  keys_ = std::move(keyboard);
  return true;
}

bool PasteKeys::tryUinput(const Session& session, std::string& failure) {
  // Made at start: the compositor takes a moment to notice a new keyboard.
  auto made = platform::LibevdevUinputDevice::create(session.uinput);
  if (auto* reason = std::get_if<std::string>(&made)) {
    failure = *reason;
    return false;
  }
  auto device = std::get<std::unique_ptr<platform::LibevdevUinputDevice>>(std::move(made));
  if (session.wayland) seatKeymap_ = std::make_unique<platform::WaylandSeatKeymap>(session.wayland);
  // keys_ is declared after seatKeymap_, so it is destroyed first and never holds this raw pointer
  // past the keymap. The pointer is null without a compositor, and then the lambda yields nothing.
  auto seatKeymap = [keymap = seatKeymap_.get()]() -> std::optional<std::string> {
    return keymap ? keymap->text() : std::nullopt;
  };
  way_ = Way::uinput;
  keys_ = std::make_unique<platform::UinputSyntheticKeys>(std::move(device), seatKeymap);
  return true;
}

std::string PasteKeys::startLine() const {
  switch (way_) {
    case Way::xtest:
      return "⌨️  Ctrl+V is sent through XTest";
    case Way::virtualKeyboard:
      return "⌨️  Ctrl+V is sent through the compositor's virtual keyboard";
    case Way::uinput:
      return "⌨️  Ctrl+V is sent through a uinput virtual keyboard";
    // Only the constructor's fallback leaves way_ at none, and only that path fills
    // unavailableReason_.
    case Way::none:
      break;
  }
  return "⚠️  Ctrl+V cannot be sent in this Wayland session: " + unavailableReason_ +
         "; dictated text stays on the clipboard";
}

}  // namespace murmel

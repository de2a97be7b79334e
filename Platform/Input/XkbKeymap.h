#pragma once

#include <memory>
#include <optional>
#include <string>

struct xkb_keymap;

namespace platform {

// A keyboard layout as xkbcommon compiles it: which physical key (by its kernel key code) types
// a key symbol, which bit stands for a modifier, and the keymap's text to hand to a compositor.
class XkbKeymap {
 public:
  // Compiles a keymap's text (as a compositor sends it); nothing when it does not compile.
  static std::optional<XkbKeymap> fromText(const std::string& text);
  // The layout named by rules, model, layout, variant and options; empty names take xkbcommon's
  // defaults (its XKB_DEFAULT_* variables, else a US keyboard). Nothing when it does not compile.
  static std::optional<XkbKeymap> fromNames(const std::string& layout = {},
                                            const std::string& variant = {});

  // The kernel key code of the first key that types the symbol without any modifier, searched in
  // the first layout and then in the others; nothing when no key types it.
  std::optional<int> kernelCodeFor(unsigned keysym) const;
  // The modifier's bit in this keymap (XKB_MOD_NAME_CTRL...); 0 when the keymap has none.
  unsigned modifierMask(const char* name) const;
  const std::string& text() const { return text_; }

 private:
  explicit XkbKeymap(xkb_keymap* keymap);

  std::shared_ptr<xkb_keymap> keymap_;
  std::string text_;
};

}  // namespace platform

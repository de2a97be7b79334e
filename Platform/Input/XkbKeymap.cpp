/*
 * Compiles xkbcommon keymaps, either from keymap text or from rule names, and answers lookups on
 * them. Each factory makes its own context, with logging limited to critical messages, and hands
 * the compiled keymap to the private constructor. The constructor takes ownership of the keymap
 * and keeps its text form. Lookups then map a key symbol to a kernel key code, and a modifier name
 * to its bit.
 */
#include "Platform/Input/XkbKeymap.h"

#include <xkbcommon/xkbcommon.h>

#include <cstdlib>

namespace platform {

namespace {

// A keymap that does not compile is an answer (nothing), not something to print.
std::shared_ptr<xkb_context> newContext() {
  // The shared_ptr releases the context with xkb_context_unref; it is null when creation failed,
  // and both factories then return nothing.
  std::shared_ptr<xkb_context> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS), xkb_context_unref);
  if (context) xkb_context_set_log_level(context.get(), XKB_LOG_LEVEL_CRITICAL);
  return context;
}

constexpr int kXkbKeycodeOffset = 8;  // xkb key code = kernel key code + 8

}  // namespace

XkbKeymap::XkbKeymap(xkb_keymap* keymap) : keymap_(keymap, xkb_keymap_unref) {
  char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  // When serialization fails, text_ stays empty; free accepts the null pointer in that case.
  if (text) text_ = text;
  free(text);
}

std::optional<XkbKeymap> XkbKeymap::fromText(const std::string& text) {
  auto context = newContext();
  if (!context) return std::nullopt;
  xkb_keymap* keymap = xkb_keymap_new_from_string(
      context.get(), text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!keymap) return std::nullopt;
  return XkbKeymap(keymap);
}

std::optional<XkbKeymap> XkbKeymap::fromNames(const std::string& layout,
                                              const std::string& variant) {
  auto context = newContext();
  if (!context) return std::nullopt;
  xkb_rule_names names{};
  // Empty strings leave the fields null, which is what makes xkbcommon fall back to its defaults;
  // the c_str pointers only need to live through the compile call below.
  if (!layout.empty()) names.layout = layout.c_str();
  if (!variant.empty()) names.variant = variant.c_str();
  xkb_keymap* keymap =
      xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!keymap) return std::nullopt;
  return XkbKeymap(keymap);
}

std::optional<int> XkbKeymap::kernelCodeFor(unsigned keysym) const {
  xkb_keymap* keymap = keymap_.get();
  xkb_layout_index_t layouts = xkb_keymap_num_layouts(keymap);
  // Layouts form the outer loop, so a key that types the symbol in layout 0 wins over a lower
  // keycode that types it only in layout 1. Only level 0, the unmodified level, is searched.
  for (xkb_layout_index_t layout = 0; layout < layouts; ++layout) {
    for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap); key <= xkb_keymap_max_keycode(keymap);
         ++key) {
      const xkb_keysym_t* symbols = nullptr;
      int count = xkb_keymap_key_get_syms_by_level(keymap, key, layout, 0, &symbols);
      for (int i = 0; i < count; ++i) {
        // Keycodes below the offset have no kernel code and are skipped; for example, xkb keycode
        // 38 gives kernel code 30.
        if (symbols[i] == keysym && key >= kXkbKeycodeOffset) {
          return static_cast<int>(key) - kXkbKeycodeOffset;
        }
      }
    }
  }
  return std::nullopt;
}

unsigned XkbKeymap::modifierMask(const char* name) const {
  xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap_.get(), name);
  if (index == XKB_MOD_INVALID) return 0;
  // The bit is the modifier's index shifted in; for example, index 2 gives mask 4.
  return 1u << index;
}

}  // namespace platform

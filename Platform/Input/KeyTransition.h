#pragma once

namespace platform {

// What happened to the dictation key: pressed, held past the keyboard's repeat delay (each
// auto-repeat is another key-down), or released.
enum class KeyTransition { down, repeat, up };

}  // namespace platform

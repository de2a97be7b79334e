#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The one key that starts and stops a dictation, as the kernel numbers it (the codes of
// <linux/input-event-codes.h>). Nothing else of the keyboard is ever acted on.
struct DictationKey {
  int code = 0;      // kernel key code, e.g. 586 for KEY_DICTATE
  std::string name;  // the kernel's name, e.g. "KEY_DICTATE"
};

// The key chosen for this run, and why the choice of the user was not taken, if it was not.
struct DictationKeyChoice {
  DictationKey key;
  std::optional<std::string> problem;  // a sentence for people, in the log and the windows
};

// The kernel's dictation key, for keyboards that have one.
DictationKey defaultDictationKey();

// The key named by a kernel key name such as "KEY_F9", or nothing when the name is unknown.
std::optional<DictationKey> dictationKeyNamed(std::string_view name);

// The key for the value of MURMEL_DICTATION_KEY (null or empty: the default key). An unknown name
// falls back to the default key, with a problem that says so.
DictationKeyChoice chooseDictationKey(const char* environmentValue);

// chooseDictationKey on this process's environment.
DictationKeyChoice dictationKeyFromEnvironment();

}  // namespace platform

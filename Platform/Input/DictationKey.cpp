/*
 * Picks the dictation key from an environment variable by kernel key name through libevdev,
 * falling back to KEY_DICTATE and describing the rejected value in a sentence.
 */
#include "Platform/Input/DictationKey.h"

#include <libevdev/libevdev.h>

#include <cstdlib>

namespace platform {

namespace {

constexpr const char* kEnvironmentVariable = "MURMEL_DICTATION_KEY";

// The user's text goes into a log line: control characters would reach the terminal as is.
std::string printable(std::string_view text) {
  std::string shown;
  // The cast makes bytes of 0x80 and up compare as large, so UTF-8 text is kept and only control
  // characters and DEL become a question mark.
  for (char c : text) shown.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c);
  return shown;
}

}  // namespace

DictationKey defaultDictationKey() {
  return {.code = KEY_DICTATE, .name = "KEY_DICTATE"};
}

std::optional<DictationKey> dictationKeyNamed(std::string_view name) {
  // A copy, since libevdev needs a NUL-terminated name and a string_view need not end in one.
  std::string terminated(name);
  int code = libevdev_event_code_from_name(EV_KEY, terminated.c_str());
  // libevdev gives a negative value for a name it does not know among the EV_KEY codes.
  if (code < 0) return std::nullopt;
  return DictationKey{.code = code, .name = terminated};
}

DictationKeyChoice chooseDictationKey(const char* environmentValue) {
  if (environmentValue == nullptr || *environmentValue == '\0') return {defaultDictationKey(), {}};
  if (auto key = dictationKeyNamed(environmentValue)) return {*key, {}};
  DictationKey fallback = defaultDictationKey();
  return {fallback, std::string(kEnvironmentVariable) + "=\"" + printable(environmentValue) +
                        "\" is not a kernel key name (such as KEY_F9); using " + fallback.name};
}

DictationKeyChoice dictationKeyFromEnvironment() {
  return chooseDictationKey(std::getenv(kEnvironmentVariable));
}

}  // namespace platform

#pragma once

#include <QString>

#include "Platform/Input/DictationKey.h"

namespace murmel {

// The dictation key as the windows name it to the user: the kernel's key name without its
// "KEY_" prefix, function keys as they are printed on the key ("F9"), other names with one
// capital ("Dictate", "Pause").
QString dictationKeyDisplayName(const platform::DictationKey& key);

}  // namespace murmel

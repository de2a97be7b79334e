#pragma once

#include <QString>
#include <string>

namespace murmel {

// What the user dictated, as it may appear in a log line. On a terminal the text itself; where
// the lines go elsewhere (autostart sends them to the system journal, which keeps them) only its
// length, so that dictations are not stored behind the user's back.
struct DictatedText {
  static std::string forLog(const QString& text);
};

}  // namespace murmel

#pragma once

#include <QString>

namespace murmel {

// Letter case of recognised text, the same on every machine whatever its language settings.
struct TextCase {
  // Unicode's full lower-case mapping without language rules: "İ" becomes "i" with a combining
  // dot above, and a capital sigma at the end of a word becomes a final sigma.
  static QString lowercased(const QString& text);
};

}  // namespace murmel

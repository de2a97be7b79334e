#include "Sources/Recognition/TextCase.h"

#include <unicode/ustring.h>

namespace murmel {

QString TextCase::lowercased(const QString& text) {
  if (text.isEmpty()) return text;
  static_assert(sizeof(UChar) == sizeof(char16_t));
  // Full mappings may lengthen the text; ICU reports the length it needs.
  QString result(text.size(), Qt::Uninitialized);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    // "" is the root locale: no Turkish or Lithuanian rules, whatever the user's locale.
    int32_t length =
        u_strToLower(reinterpret_cast<UChar*>(result.data()), static_cast<int32_t>(result.size()),
                     reinterpret_cast<const UChar*>(text.utf16()),
                     static_cast<int32_t>(text.size()), "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      result.resize(length);
      continue;
    }
    if (U_FAILURE(status)) return text.toLower();
    result.resize(length);
    return result;
  }
  return text.toLower();
}

}  // namespace murmel

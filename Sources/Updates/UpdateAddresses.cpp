/*
 * Turns the two build-time address macros into URLs. Each accessor hands its macro's text to
 * parse, which keeps only a strictly parsed https URL with a host and otherwise returns nothing.
 */
#include "Sources/Updates/UpdateAddresses.h"

#ifndef MURMEL_UPDATE_MANIFEST_URL
#define MURMEL_UPDATE_MANIFEST_URL ""
#endif
#ifndef MURMEL_PRODUCT_PAGE_URL
#define MURMEL_PRODUCT_PAGE_URL ""
#endif

namespace murmel {

std::optional<QUrl> UpdateAddresses::manifest() {
  return parse(MURMEL_UPDATE_MANIFEST_URL);
}

std::optional<QUrl> UpdateAddresses::productPage() {
  return parse(MURMEL_PRODUCT_PAGE_URL);
}

std::optional<QUrl> UpdateAddresses::parse(const char* text) {
  QUrl url(QString::fromUtf8(text), QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  if (url.scheme() != QLatin1String("https")) return std::nullopt;
  return url;
}

}  // namespace murmel

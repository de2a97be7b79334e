#pragma once

#include <QUrl>
#include <optional>

namespace murmel {

// The maker's addresses, set when the program is built (MURMEL_UPDATE_MANIFEST_URL and
// MURMEL_PRODUCT_PAGE_URL); a build without them makes no update request and shows no link.
struct UpdateAddresses {
  // The update manifest ("/murmel/version.json" on the maker's web host).
  static std::optional<QUrl> manifest();
  // The product page the update banner links to.
  static std::optional<QUrl> productPage();

  // A configured address: absolute https with a host, else nothing. The build refuses anything
  // else already; this keeps a plain http address out whatever the build was given.
  static std::optional<QUrl> parse(const char* text);
};

}  // namespace murmel

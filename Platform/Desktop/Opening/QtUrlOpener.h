#pragma once

#include "Platform/Desktop/Opening/UrlOpener.h"

namespace platform {

// Opens addresses through Qt's desktop services (xdg-open on Linux desktops).
class QtUrlOpener final : public UrlOpener {
 public:
  bool open(const QUrl& url) override;
};

}  // namespace platform

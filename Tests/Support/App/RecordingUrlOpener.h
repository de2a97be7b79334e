#pragma once

#include <QList>
#include <QUrl>

#include "Platform/Desktop/Opening/UrlOpener.h"

namespace testsupport {

// Keeps the addresses it was asked to open, in order, and opens nothing.
class RecordingUrlOpener final : public platform::UrlOpener {
 public:
  bool open(const QUrl& url) override {
    opened.append(url);
    return true;
  }

  QList<QUrl> opened;
};

}  // namespace testsupport

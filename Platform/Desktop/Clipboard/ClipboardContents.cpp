/*
 * Holds the formats as an ordered list of MIME type and bytes, found by linear search, with each
 * format present at most once; text is stored and read as UTF-8 under "text/plain".
 */
#include "Platform/Desktop/Clipboard/ClipboardContents.h"

namespace platform {

namespace {
const QString plainText = QStringLiteral("text/plain");
}

ClipboardContents ClipboardContents::fromText(const QString& text) {
  ClipboardContents contents;
  contents.add(plainText, text.toUtf8());
  return contents;
}

void ClipboardContents::add(const QString& format, const QByteArray& data) {
  for (auto& entry : formats_) {
    if (entry.first == format) {
      // Adding a format again replaces its bytes but keeps its first place in the order.
      entry.second = data;
      return;
    }
  }
  formats_.append({format, data});
}

bool ClipboardContents::hasFormat(const QString& format) const {
  for (const auto& entry : formats_) {
    if (entry.first == format) return true;
  }
  return false;
}

QByteArray ClipboardContents::data(const QString& format) const {
  for (const auto& entry : formats_) {
    if (entry.first == format) return entry.second;
  }
  // An absent format gives empty bytes, the same as a format added with no data.
  return {};
}

QString ClipboardContents::text() const {
  return QString::fromUtf8(data(plainText));
}

}  // namespace platform

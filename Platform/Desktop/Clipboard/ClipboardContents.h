#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace platform {

// What the clipboard held, in every format it offered (MIME type and bytes, in the owner's order
// of preference): plain and rich text, images, file lists and any format of another program.
class ClipboardContents {
 public:
  ClipboardContents() = default;
  static ClipboardContents fromText(const QString& text);

  void add(const QString& format, const QByteArray& data);
  bool isEmpty() const { return formats_.isEmpty(); }
  const QList<QPair<QString, QByteArray>>& formats() const { return formats_; }
  bool hasFormat(const QString& format) const;
  QByteArray data(const QString& format) const;
  // The "text/plain" format as text (UTF-8); empty when there is none.
  QString text() const;

  friend bool operator==(const ClipboardContents&, const ClipboardContents&) = default;

 private:
  QList<QPair<QString, QByteArray>> formats_;
};

}  // namespace platform

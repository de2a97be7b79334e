/*
 * A banner row with a system-blue icon, a message naming the announced version, and one prominent
 * Download button whose clicks are re-emitted as downloadRequested. It starts with no version, so
 * the brackets read "(v)" until showVersion rewrites the message.
 */
#include "Sources/Windows/UpdateBanner.h"

#include <QPushButton>

#include "Sources/Windows/UI/Colors.h"

namespace murmel {

UpdateBanner::UpdateBanner(QWidget* parent)
    : BannerRow(QStringLiteral("arrow.down.circle.fill"), ui::Colors::systemBlue(),
                messageFor(std::nullopt), parent) {
  setObjectName(QStringLiteral("updateBanner"));
  download_ = addProminentButton(QStringLiteral("Download"));
  connect(download_, &QPushButton::clicked, this, &UpdateBanner::downloadRequested);
}

QString UpdateBanner::messageFor(const std::optional<QString>& version) {
  return QStringLiteral("Update available (v") + version.value_or(QString()) +
         QStringLiteral(")  —  please update when you get a chance");
}

void UpdateBanner::showVersion(const std::optional<QString>& version) {
  setMessage(messageFor(version));
}

}  // namespace murmel

#pragma once

#include <optional>

#include "Sources/Windows/BannerRow.h"

class QPushButton;

namespace murmel {

// Shown while a newer version has been announced: names it and links to the product page.
class UpdateBanner final : public BannerRow {
  Q_OBJECT

 public:
  explicit UpdateBanner(QWidget* parent = nullptr);

  // "Update available (v2.0)  —  please update when you get a chance"; no version leaves the
  // brackets holding only the "v".
  static QString messageFor(const std::optional<QString>& version);
  void showVersion(const std::optional<QString>& version);

  QPushButton* downloadButton() const { return download_; }

 signals:
  void downloadRequested();

 private:
  QPushButton* download_ = nullptr;
};

}  // namespace murmel

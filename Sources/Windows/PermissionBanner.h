#pragma once

#include "Sources/Windows/BannerRow.h"

class QPushButton;
class QToolButton;

namespace murmel {

// Shown while the dictation key cannot be read: says so, shows how to get access, re-checks,
// and can be dismissed for the rest of the run.
class PermissionBanner final : public BannerRow {
  Q_OBJECT

 public:
  explicit PermissionBanner(QWidget* parent = nullptr);

  QPushButton* helpButton() const { return help_; }
  QToolButton* recheckButton() const { return recheck_; }
  QToolButton* dismissButton() const { return dismiss_; }

 signals:
  void helpRequested();
  void recheckRequested();
  void dismissRequested();

 private:
  QPushButton* help_ = nullptr;
  QToolButton* recheck_ = nullptr;
  QToolButton* dismiss_ = nullptr;
};

}  // namespace murmel

#pragma once

#include <QString>
#include <QWidget>

#include "Platform/Desktop/Opening/SettingsOpener.h"

class QPushButton;

namespace murmel {

// One access the program needs, with an "Open" button that opens the matching pane of the
// desktop's settings; where the desktop has none, a short note says in plain words what to do.
// The card neither checks nor waits for the access.
class PermissionCard final : public QWidget {
  Q_OBJECT

 public:
  struct Content {
    QString icon;
    QString title;
    QString subtitle;
    platform::SettingsPane pane;
  };

  PermissionCard(Content content, platform::SettingsOpener& opener, QWidget* parent = nullptr);

  // What to do where no settings pane helps.
  static QString helpText(platform::SettingsPane pane);

  const Content& content() const { return content_; }
  QPushButton& openButton() const { return *open_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void openPane();

  Content content_;
  platform::SettingsOpener& opener_;
  QPushButton* open_ = nullptr;
};

}  // namespace murmel

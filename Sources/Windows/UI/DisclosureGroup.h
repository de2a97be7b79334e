#pragma once

#include <QWidget>

class QHBoxLayout;
class QToolButton;
class QVBoxLayout;

namespace murmel::ui {

// A title row with a chevron that opens and closes the content below it. A click anywhere on
// the title row, or on the chevron (also with the keyboard), toggles it. Starts closed.
class DisclosureGroup final : public QWidget {
  Q_OBJECT

 public:
  explicit DisclosureGroup(QWidget* parent = nullptr);

  // The title row's contents go here, after the chevron.
  QHBoxLayout* label() const { return label_; }
  QVBoxLayout* content() const { return content_; }
  QWidget* contentWidget() const { return contentWidget_; }
  QToolButton* chevron() const { return chevron_; }
  QWidget* titleRow() const { return titleRow_; }

  bool isExpanded() const { return expanded_; }
  void setExpanded(bool expanded);

 signals:
  void expandedChanged(bool expanded);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showChevron();

  QWidget* titleRow_ = nullptr;
  QToolButton* chevron_ = nullptr;
  QHBoxLayout* label_ = nullptr;
  QWidget* contentWidget_ = nullptr;
  QVBoxLayout* content_ = nullptr;
  bool expanded_ = false;
};

}  // namespace murmel::ui

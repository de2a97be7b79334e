#pragma once

#include <QScrollArea>

class QComboBox;
class QProgressBar;
class QWidget;

namespace murmel {

class ModelManager;
class ModelStatusBadge;
namespace ui {
class TextLabel;
}

// The models page: the version picker, where the selected model stands (badge, status text,
// progress while it downloads or loads) and the facts of the chosen version. It reads the model
// manager afresh at each of its changes and keeps nothing; picking a version stores the choice
// and checks the cache, it never downloads or loads anything itself.
class ModelsView final : public QScrollArea {
  Q_OBJECT

 public:
  static constexpr int pageSide = 500;

  explicit ModelsView(ModelManager& models, QWidget* parent = nullptr);

  // What the page shows now (for tests).
  QComboBox& picker() const { return *picker_; }
  ModelStatusBadge& badge() const { return *badge_; }
  ui::TextLabel& statusText() const { return *statusText_; }
  QProgressBar& progressBar() const { return *progress_; }
  ui::TextLabel& progressLabel() const { return *progressLabel_; }
  // Beside the bar while the model downloads: the bytes received of the whole download.
  ui::TextLabel& downloadedBytes() const { return *bytes_; }
  // Under the picker while the model is not on disk.
  ui::TextLabel& downloadNote() const { return *downloadNote_; }
  // The value of the information row with this label ("Model", "Language", "Size", "Runtime").
  QString information(const QString& label) const;

 private:
  QWidget* makeSelectionGroup();
  QWidget* makeStatusGroup();
  QWidget* makeInformationGroup();
  void pick(int index);
  void versionChanged();
  void refresh();

  ModelManager& models_;
  QComboBox* picker_ = nullptr;
  ModelStatusBadge* badge_ = nullptr;
  QWidget* detail_ = nullptr;
  ui::TextLabel* statusText_ = nullptr;
  QProgressBar* progress_ = nullptr;
  ui::TextLabel* progressLabel_ = nullptr;
  ui::TextLabel* bytes_ = nullptr;
  ui::TextLabel* downloadNote_ = nullptr;
  QList<std::pair<QString, ui::TextLabel*>> information_;
};

}  // namespace murmel

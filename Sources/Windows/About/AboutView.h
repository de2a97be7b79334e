#pragma once

#include <QString>
#include <QWidget>

namespace murmel {

namespace ui {
class TextLabel;
}

// The About page: the application's icon, its name, the version of the running build, what it
// does and whose speech models it runs. It has no controls and reads nothing of the
// application's state.
class AboutView final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int pageWidth = 500;
  static constexpr int pageHeight = 400;

  // The version as the build sets it.
  explicit AboutView(QWidget* parent = nullptr);
  // A given version; an empty one is shown as "Unknown".
  explicit AboutView(const QString& version, QWidget* parent = nullptr);

  static QString versionText(const QString& version);
  // The model maker and the licence of the models' weights.
  static QString creditText();

  ui::TextLabel& versionLabel() const { return *version_; }
  ui::TextLabel& creditLabel() const { return *credit_; }

 private:
  ui::TextLabel* version_ = nullptr;
  ui::TextLabel* credit_ = nullptr;
};

}  // namespace murmel

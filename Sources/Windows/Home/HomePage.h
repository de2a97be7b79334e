#pragma once

#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace murmel {

class HomeDictation;
class HomeSession;
class HomeSpinner;

namespace ui {
class SymbolView;
class TextLabel;
class ToggleSwitch;
}  // namespace ui

// The main window's first page: record and stop without the dictation key, the transcript with
// Clear and Copy, three switches, the model's state and the last error. It shows the shared
// objects' values and changes them only through their operations.
class HomePage final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int minimumPageWidth = 540;
  static constexpr int minimumPageHeight = 500;

  // `keyName` names the dictation key in the footnote ("microphone icon", "F9"). `keyNotice`,
  // which the page takes over, says above the footnote when the key cannot work (none: nothing).
  HomePage(HomeSession& session, const QString& keyName, QWidget* keyNotice = nullptr,
           QWidget* parent = nullptr);

  // The texts the page shows, for tests and screenshots.
  QString statusText() const;
  QString recordButtonText() const;
  QString errorText() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void fitToContents();
  QWidget* makeStatusLine();
  QWidget* makeTranscriptArea();
  QWidget* makeControls();
  QPushButton* makeLabelledButton(const QString& symbol, const QString& title, const QString& name);

  void showStatus();
  void showRecordButton();
  void enableRecordButton(bool enabled);
  void showTranscript();
  void showError();
  void showSwitches();

  HomeSession& session_;
  HomeDictation& dictation_;

  HomeSpinner* statusSpinner_ = nullptr;
  QLabel* statusDot_ = nullptr;
  ui::TextLabel* statusText_ = nullptr;
  QPlainTextEdit* transcript_ = nullptr;
  QPushButton* recordButton_ = nullptr;
  HomeSpinner* recordSpinner_ = nullptr;
  ui::SymbolView* recordSymbol_ = nullptr;
  ui::TextLabel* recordText_ = nullptr;
  QPushButton* clearButton_ = nullptr;
  QPushButton* copyButton_ = nullptr;
  ui::ToggleSwitch* capitalize_ = nullptr;
  ui::ToggleSwitch* copyOnStop_ = nullptr;
  ui::ToggleSwitch* restoreClipboard_ = nullptr;
  ui::TextLabel* error_ = nullptr;
  QWidget* keyNotice_ = nullptr;
};

}  // namespace murmel

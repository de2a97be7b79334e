#pragma once

#include <QList>
#include <QMetaProperty>
#include <QPointer>
#include <QWidget>

#include "Sources/Settings/VoiceVisualizationStyle.h"
#include "Sources/Windows/DictationKeyNotice.h"

class QPushButton;
class QParallelAnimationGroup;

namespace platform {
class PreferencesStore;
class SettingsOpener;
}  // namespace platform

namespace murmel {

class MediaKeyMonitor;
class StepDots;
class StyleCard;

namespace ui {
class SymbolView;
class TextLabel;
}  // namespace ui

// The first-run guide in the main window: a welcome, the accesses the program needs, the choice
// of how a recording shows itself, and three tips. Its own state is only the page shown; the
// style cards set the settings' style at once, and the last page's button stores that
// the guide was finished.
class OnboardingView final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int totalSteps = 4;
  static constexpr int guideWidth = 540;
  static constexpr int guideHeight = 480;
  static constexpr const char* completedKey = "hasCompletedOnboarding";
  // The golden glow at the middle of the top edge.
  static constexpr double glowOpacity = 0.04;

  struct Facilities {
    // The application's settings: publishes "voiceVisualizationStyle" with a change signal and
    // takes a new style through that property. The constructor throws std::invalid_argument for
    // an object without such a property.
    QObject& settings;
    platform::PreferencesStore& preferences;
    // The desktop's own settings, where the permission cards lead.
    platform::SettingsOpener& desktopSettings;
    // Whether a keyboard in use has the dictation key: the last page says what to do when none
    // has.
    MediaKeyMonitor& keyMonitor;
    // How the last page names the dictation key on the keyboard.
    QString dictationKeyLabel = QStringLiteral("\U0001F399");
    // What the last page says when the key cannot work.
    DictationKeyNotice::Facts keyFacts;
  };

  explicit OnboardingView(Facilities facilities, QWidget* parent = nullptr);

  int currentStep() const { return currentStep_; }
  // The forward button's action: the next page, or on the last page the end of the guide.
  void goForward();
  void goBack();

  QPushButton& forwardButton() const { return *forward_; }
  QPushButton& backButton() const { return *back_; }
  StepDots& dots() const { return *dots_; }
  QWidget* page() const { return page_; }
  // The page behind the texts where it is most golden; texts in the accent must read on it.
  QColor captionBackground() const;

 signals:
  // The guide was finished (the main window's flag is now true).
  void completed();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private slots:
  void showStyle();
  void showDictationKey();

 private:
  QWidget* makePage(int step);
  QWidget* welcomeStep();
  QWidget* permissionsStep();
  QWidget* recordingStyleStep();
  QWidget* readyStep();
  QWidget* featureRow(const QString& icon, const QString& text);
  QWidget* tipRow(const QString& icon, const QString& title, const QString& text,
                  ui::TextLabel** words = nullptr);

  void showStep(int step);
  void completeOnboarding();
  VoiceVisualizationStyle voiceVisualizationStyle() const;
  void chooseStyle(VoiceVisualizationStyle style);

  Facilities facilities_;
  QMetaProperty styleProperty_;
  int currentStep_ = 0;
  bool completed_ = false;

  QWidget* slot_ = nullptr;
  QWidget* page_ = nullptr;
  QPointer<QParallelAnimationGroup> transition_;
  StepDots* dots_ = nullptr;
  QPushButton* back_ = nullptr;
  QPushButton* forward_ = nullptr;
  // The recording-style page's cards and caption while that page is shown.
  QList<QPointer<StyleCard>> cards_;
  QPointer<QWidget> recommendation_;
  // The last page's header and dictation-key tip while that page is shown.
  QPointer<ui::SymbolView> readySymbol_;
  QPointer<ui::TextLabel> readyTitle_;
  QPointer<ui::TextLabel> readyExplanation_;
  QPointer<ui::TextLabel> keyTip_;
};

}  // namespace murmel

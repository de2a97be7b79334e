/*
 * Runs a four-step first-run guide: welcome, permissions, recording style and ready. A PageSlot
 * holds one page at a time. showStep builds a new page for the step, puts it in the slot and
 * either slides and fades out the old page or deletes it at once. Guarded pointers into the
 * current page, cleared at each step, let showStyle keep the style cards in line with the settings
 * object's "voiceVisualizationStyle" property, and let showDictationKey keep the ready page in
 * line with the key monitor. Finishing the last step emits completed and stores the preference
 * flag only once.
 */
#include "Sources/Windows/Onboarding/OnboardingView.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRadialGradient>
#include <QShortcut>
#include <QVBoxLayout>
#include <stdexcept>

#include "Platform/Desktop/Preferences/PreferencesStore.h"
#include "Sources/Triggers/MediaKeyMonitor.h"
#include "Sources/Windows/About/ApplicationIconView.h"
#include "Sources/Windows/Onboarding/PermissionCard.h"
#include "Sources/Windows/Onboarding/StepDots.h"
#include "Sources/Windows/Settings/StyleCard.h"
#include "Sources/Windows/UI/Animations.h"
#include "Sources/Windows/UI/Colors.h"
#include "Sources/Windows/UI/SymbolView.h"
#include "Sources/Windows/UI/TextLabel.h"

namespace murmel {

using ui::Colors;
using ui::TextLabel;
using ui::TextStyle;

namespace {

// Both the slide and the fade of each page last this long, running side by side.
constexpr int transitionMs = 300;

void setInnerEffectsEnabled(QWidget* page, bool enabled) {
  // findChildren searches all descendants, so this affects every effect nested anywhere in the
  // page.
  for (auto* effect : page->findChildren<QGraphicsEffect*>()) effect->setEnabled(enabled);
}

// The page slot: as tall as the page it shows, which fills its width.
class PageSlot final : public QWidget {
 public:
  using QWidget::QWidget;
  // Set by showStep; the page is parented to the slot, so the slot owns it.
  QWidget* page = nullptr;

  // The slot reports its page's sizes, so the column's expanding spacers centre each page by its
  // own height.
  QSize sizeHint() const override { return page ? page->sizeHint() : QSize(); }
  QSize minimumSizeHint() const override { return page ? page->minimumSizeHint() : QSize(); }

 protected:
  void resizeEvent(QResizeEvent*) override {
    // The page fills the slot whenever the slot is resized.
    if (page) page->setGeometry(rect());
  }
};

// Looks the property up by name at run time. It throws std::invalid_argument if the property is
// absent, read-only or has no notify signal, and the constructor calls it in its initializer list,
// so construction fails before any widget is built.
QMetaProperty styleProperty(const QObject& settings) {
  const QMetaObject* meta = settings.metaObject();
  int index = meta->indexOfProperty("voiceVisualizationStyle");
  QMetaProperty property = index >= 0 ? meta->property(index) : QMetaProperty();
  if (!property.isValid() || !property.hasNotifySignal() || !property.isWritable()) {
    throw std::invalid_argument(
        "The guide needs a writable \"voiceVisualizationStyle\" property with a signal");
  }
  return property;
}

TextLabel* label(const QString& text, TextStyle style, QWidget* parent,
                 std::optional<QFont::Weight> weight = std::nullopt) {
  auto* result = new TextLabel(text, style, parent);
  // With no weight given, the label keeps its style's default weight.
  if (weight) result->setWeight(*weight);
  return result;
}

TextLabel* explanation(const QString& text, QWidget* parent) {
  auto* result = label(text, TextStyle::subheadline, parent);
  result->setColor(Colors::secondaryText());
  result->setAlignment(Qt::AlignHCenter);
  return result;
}

ui::SymbolView* headerSymbol(const QString& name, int pixelSize, const QColor& color,
                             QWidget* parent) {
  auto* symbol = new ui::SymbolView(name, pixelSize, parent);
  symbol->setColor(color);
  return symbol;
}

// A page: a centred column, 16 apart.
QVBoxLayout* pageColumn(QWidget* page) {
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);
  return column;
}

// Used by the header of each step page: symbol, then title, then explanation, each centred.
void addHeader(QVBoxLayout* column, QWidget* symbol, QWidget* title, QWidget* text) {
  // The symbol keeps 4 more below it.
  auto* symbolBox = new QVBoxLayout;
  symbolBox->setContentsMargins(0, 0, 0, 4);
  symbolBox->addWidget(symbol, 0, Qt::AlignHCenter);
  column->addLayout(symbolBox);
  column->addWidget(title, 0, Qt::AlignHCenter);
  column->addWidget(text, 0, Qt::AlignHCenter);
}

// The margins go on the layout, and the new box takes the layout as its own.
QWidget* padded(QLayout* content, QMargins margins, QWidget* parent) {
  auto* box = new QWidget(parent);
  content->setContentsMargins(margins);
  box->setLayout(content);
  return box;
}

}  // namespace

OnboardingView::OnboardingView(Facilities facilities, QWidget* parent)
    : QWidget(parent), facilities_(facilities), styleProperty_(styleProperty(facilities.settings)) {
  setObjectName(QStringLiteral("onboarding"));
  setFixedSize(guideWidth, guideHeight);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // Expanding spacers above and below the slot centre the page in the space above the button bar.
  column->addSpacerItem(new QSpacerItem(0, 20, QSizePolicy::Minimum, QSizePolicy::Expanding));
  slot_ = new PageSlot(this);
  column->addWidget(slot_);
  column->addSpacerItem(new QSpacerItem(0, 20, QSizePolicy::Minimum, QSizePolicy::Expanding));

  auto* bar = new QVBoxLayout;
  bar->setContentsMargins(40, 0, 40, 30);
  bar->setSpacing(20);
  dots_ = new StepDots(totalSteps, this);
  bar->addWidget(dots_, 0, Qt::AlignHCenter);
  auto* navigation = new QHBoxLayout;
  back_ = new QPushButton(QStringLiteral("Back"), this);
  back_->setObjectName(QStringLiteral("back"));
  back_->setFlat(true);
  back_->setCursor(Qt::PointingHandCursor);
  // HexArgb keeps the secondary colour's alpha, which the plain name() form drops.
  back_->setStyleSheet(QStringLiteral("QPushButton { border: none; color: %1; padding: 4px 6px; }")
                           .arg(Colors::secondaryText().name(QColor::HexArgb)));
  back_->setFont(ui::textFont(TextStyle::body));
  navigation->addWidget(back_);
  navigation->addStretch();
  forward_ = new QPushButton(this);
  forward_->setObjectName(QStringLiteral("forward"));
  forward_->setCursor(Qt::PointingHandCursor);
  forward_->setFont(ui::textFont(TextStyle::body, QFont::DemiBold));
  // The button's radius is half its height, which gives it round ends: a font 16 high makes it 36
  // high with radius 18.
  int capsule = QFontMetrics(forward_->font()).height() + 20;
  forward_->setFixedHeight(capsule);
  forward_->setStyleSheet(
      QStringLiteral("QPushButton { background: %1; color: black; border: none; "
                     "border-radius: %2px; padding: 0 28px; }")
          .arg(Colors::gold().name())
          .arg(capsule / 2));
  navigation->addWidget(forward_);
  bar->addLayout(navigation);
  column->addLayout(bar);

  connect(back_, &QPushButton::clicked, this, &OnboardingView::goBack);
  connect(forward_, &QPushButton::clicked, this, &OnboardingView::goForward);
  // The forward button is the guide's default action.
  for (QKeySequence key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
    auto* shortcut = new QShortcut(key, this);
    // Return and Enter go forward only while focus is in the guide or one of its children.
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, &OnboardingView::goForward);
  }
  // The notify signal is known only at run time, so the connection is made between meta-methods;
  // showStyle must be declared as a slot for indexOfSlot to find it.
  connect(&facilities_.settings, styleProperty_.notifySignal(), this,
          metaObject()->method(metaObject()->indexOfSlot("showStyle()")));
  connect(&facilities_.keyMonitor, &MediaKeyMonitor::keyMissingChanged, this,
          &OnboardingView::showDictationKey);
  // The first page is shown with no old page, so it appears without a transition.
  showStep(0);
}

void OnboardingView::goForward() {
  // Forward on the last step finishes the guide instead of moving on.
  if (currentStep_ < totalSteps - 1) {
    showStep(currentStep_ + 1);
  } else {
    completeOnboarding();
  }
}

void OnboardingView::goBack() {
  // On the first step Back does nothing, and the button is hidden there as well.
  if (currentStep_ > 0) showStep(currentStep_ - 1);
}

// Each step brings a new page in from the trailing edge while the old one leaves toward the
// leading edge, both fading; going back looks the same.
void OnboardingView::showStep(int step) {
  currentStep_ = step;
  auto* slot = static_cast<PageSlot*>(slot_);
  // A step taken while the last one still moves ends that one first: the page it brings in
  // stands in place, and the page it takes out goes. Stopped half-way, that page would stay.
  if (transition_) transition_->setCurrentTime(transition_->totalDuration());

  // The old page is kept for the outgoing slide.
  QWidget* old = page_;
  // The pointers refer into the old page, which may still be on screen; clearing them stops
  // showStyle and showDictationKey from touching it, and makePage fills in only those that the new
  // step has.
  cards_.clear();
  recommendation_.clear();
  readySymbol_.clear();
  readyTitle_.clear();
  readyExplanation_.clear();
  keyTip_.clear();
  page_ = makePage(step);
  page_->setParent(slot_);
  slot->page = page_;
  // The new page covers the slot at once, and updateGeometry makes the layout read the slot's
  // sizeHint again, which now comes from the new page.
  page_->setGeometry(slot_->rect());
  page_->show();
  slot_->updateGeometry();

  back_->setVisible(step > 0);
  // The last step's forward button says "Get Started" and every other step's says "Continue".
  forward_->setText(step == totalSteps - 1 ? QStringLiteral("Get Started")
                                           : QStringLiteral("Continue"));
  dots_->setCurrent(step);
  // Both updates run for every step and skip the widgets that the new page lacks.
  showStyle();
  showDictationKey();

  if (!old) return;
  // With animations off, or while the guide is hidden, the old page is deleted at once and the new
  // one simply stands in place.
  if (!ui::Animations::enabled() || !isVisible()) {
    delete old;
    return;
  }
  auto* group = new QParallelAnimationGroup(this);
  // Example: in a slot 600 wide the new page moves from x 600 to 0 while the old one moves from 0
  // to -600.
  int width = slot_->width();
  auto slide = [&](QWidget* page, int fromX, int toX, double fromOpacity, double toOpacity) {
    // Qt cannot paint an effect inside another one (the icon's shadow inside the fade): the
    // page's own effects rest while it slides.
    setInnerEffectsEnabled(page, false);
    auto* fade = new QGraphicsOpacityEffect(page);
    // The page owns the fade effect, and it replaces any effect set on the page itself.
    page->setGraphicsEffect(fade);
    for (auto [target, property, from, to] : {std::tuple<QObject*, QByteArray, QVariant, QVariant>{
                                                  page, "pos", QPoint(fromX, 0), QPoint(toX, 0)},
                                              {fade, "opacity", fromOpacity, toOpacity}}) {
      auto* animation = new QPropertyAnimation(target, property, group);
      animation->setStartValue(from);
      animation->setEndValue(to);
      animation->setDuration(transitionMs);
      animation->setEasingCurve(QEasingCurve::InOutQuad);
      group->addAnimation(animation);
    }
  };
  slide(page_, width, 0, 0, 1);
  slide(old, 0, -width, 1, 0);
  // A guarded pointer, so that the finish handler can tell whether the incoming page has been
  // destroyed in the meantime.
  QPointer<QWidget> incoming = page_;
  // With the old page as the context object, the handler is dropped if that page is destroyed
  // first; when it runs, the incoming page gets its own effects back, without the fade.
  connect(group, &QAbstractAnimation::finished, old, [old, incoming] {
    if (incoming) {
      incoming->setGraphicsEffect(nullptr);
      setInnerEffectsEnabled(incoming, true);
    }
    old->deleteLater();
  });
  // The group deletes itself after finishing.
  connect(group, &QAbstractAnimation::finished, group, &QObject::deleteLater);
  // Kept so that a later step can jump this transition to its end before starting its own.
  transition_ = group;
  group->start();
}

// The main window's flag becomes true and is stored, once, however often the button is pressed.
void OnboardingView::completeOnboarding() {
  // completed_ makes every later press a no-op.
  if (completed_) return;
  completed_ = true;
  emit completed();
  facilities_.preferences.setBool(QLatin1String(completedKey), true);
}

QWidget* OnboardingView::makePage(int step) {
  switch (step) {
    case 0:
      return welcomeStep();
    case 1:
      return permissionsStep();
    case 2:
      return recordingStyleStep();
    case 3:
      return readyStep();
    default:
      // A step outside 0 to 3 gets an empty page.
      return new QWidget;
  }
}

QWidget* OnboardingView::welcomeStep() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("welcomeStep"));
  QVBoxLayout* column = pageColumn(page);
  auto* icon = new ApplicationIconView({.side = 96,
                                        .cornerRadius = 0,
                                        .shadowColor = QColor(0, 0, 0, 51),
                                        .shadowRadius = 12,
                                        .shadowOffset = QPointF(0, 4)},
                                       page);
  auto* iconBox = new QVBoxLayout;
  iconBox->setContentsMargins(0, 0, 0, 4);
  iconBox->addWidget(icon, 0, Qt::AlignHCenter);
  column->addLayout(iconBox);

  auto* name = label(QStringLiteral("murmel"), TextStyle::largeTitle, page);
  QFont rounded = name->font();
  // The name's pixel size and weight override those of its text style.
  rounded.setPixelSize(32);
  rounded.setWeight(QFont::Bold);
  name->setFont(rounded);
  column->addWidget(name, 0, Qt::AlignHCenter);
  auto* subtitle =
      label(QStringLiteral("Offline speech-to-text for your computer."), TextStyle::title3, page);
  subtitle->setColor(Colors::secondaryText());
  column->addWidget(subtitle, 0, Qt::AlignHCenter);

  auto* rows = new QVBoxLayout;
  rows->setSpacing(10);
  rows->addWidget(
      featureRow(QStringLiteral("waveform"),
                 QStringLiteral("Runs entirely on-device — nothing leaves your computer")));
  rows->addWidget(featureRow(QStringLiteral("keyboard"),
                             QStringLiteral("Press the dictation key or use touchpad gestures")));
  rows->addWidget(featureRow(QStringLiteral("doc.on.clipboard"),
                             QStringLiteral("Transcriptions paste directly into any text field")));
  // The feature rows stand 40 in from each side and 12 below the subtitle.
  column->addWidget(padded(rows, QMargins(40, 12, 40, 0), page), 0, Qt::AlignHCenter);
  return page;
}

QWidget* OnboardingView::permissionsStep() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("permissionsStep"));
  QVBoxLayout* column = pageColumn(page);
  addHeader(column, headerSymbol(QStringLiteral("lock.shield.fill"), 44, Colors::gold(), page),
            label(QStringLiteral("Permissions"), TextStyle::title2, page, QFont::Bold),
            // murmel's settings have no permissions, and no desktop's settings grant the input
            // devices: the cards say how, each by its Open button.
            explanation(QStringLiteral("murmel needs a few permissions to work.\n"
                                       "Grant each one below; input devices need the \"input\" "
                                       "group."),
                        page));

  const PermissionCard::Content cards[] = {
      {.icon = QStringLiteral("hand.raised.fill"),
       .title = QStringLiteral("Accessibility"),
       .subtitle = QStringLiteral("Lets murmel find the text caret in apps"),
       .pane = platform::SettingsPane::accessibility},
      {.icon = QStringLiteral("keyboard"),
       .title = QStringLiteral("Input Devices"),
       .subtitle = QStringLiteral("Detects the dictation key and touchpad gestures"),
       .pane = platform::SettingsPane::inputDevices},
      {.icon = QStringLiteral("mic.fill"),
       .title = QStringLiteral("Microphone"),
       .subtitle = QStringLiteral("Captures your voice for transcription (granted on Linux)"),
       .pane = platform::SettingsPane::microphone},
  };
  auto* stack = new QVBoxLayout;
  stack->setSpacing(12);
  for (const PermissionCard::Content& card : cards) {
    // Each card gets the desktop settings, which it can use to open its own pane.
    stack->addWidget(new PermissionCard(card, facilities_.desktopSettings, page));
  }
  column->addWidget(padded(stack, QMargins(30, 4, 30, 0), page));
  return page;
}

QWidget* OnboardingView::recordingStyleStep() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("recordingStyleStep"));
  QVBoxLayout* column = pageColumn(page);
  addHeader(column, headerSymbol(QStringLiteral("waveform.circle.fill"), 44, Colors::gold(), page),
            label(QStringLiteral("Recording Style"), TextStyle::title2, page, QFont::Bold),
            explanation(QStringLiteral("Choose how murmel shows it's listening.\n"
                                       "You can change this later in Settings."),
                        page));

  auto* row = new QHBoxLayout;
  row->setSpacing(16);
  for (VoiceVisualizationStyle style : allVoiceVisualizationStyles) {
    auto* card = new StyleCard(
        style, false, [this, style] { chooseStyle(style); }, page);
    row->addWidget(card, 1);
    // Kept so that showStyle can mark the card whose style is current.
    cards_.append(card);
  }
  column->addWidget(padded(row, QMargins(40, 8, 40, 0), page));

  auto* caption = label(QStringLiteral("Recommended — a golden arc orbits while you speak"),
                        TextStyle::caption, page);
  // Gold itself barely reads on a light page: the caption takes gold's hue, as dark (or on a
  // dark page as light) as it must be to read.
  caption->setColor(Colors::readableOn(Colors::gold(), captionBackground()));
  caption->setContentsMargins(0, 4, 0, 0);
  column->addWidget(caption, 0, Qt::AlignHCenter);
  // Kept so that showStyle can hide the caption whenever a style other than arc is chosen.
  recommendation_ = caption;
  return page;
}

QWidget* OnboardingView::readyStep() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("readyStep"));
  QVBoxLayout* column = pageColumn(page);
  readySymbol_ =
      headerSymbol(QStringLiteral("checkmark.circle.fill"), 52, Colors::systemGreen(), page);
  readyTitle_ = label(QString(), TextStyle::title2, page, QFont::Bold);
  readyExplanation_ = explanation(QString(), page);
  addHeader(column, readySymbol_, readyTitle_, readyExplanation_);

  auto* rows = new QVBoxLayout;
  rows->setSpacing(12);
  ui::TextLabel* keyTip = nullptr;
  rows->addWidget(
      tipRow(QStringLiteral("mic.fill"), QStringLiteral("Dictation key"), QString(), &keyTip));
  keyTip_ = keyTip;
  rows->addWidget(tipRow(QStringLiteral("hand.raised.fingers.spread.fill"),
                         QStringLiteral("Touchpad gesture"),
                         QStringLiteral("Place four fingers on the touchpad to record, lift to "
                                        "stop.")));
  rows->addWidget(tipRow(QStringLiteral("doc.on.clipboard.fill"), QStringLiteral("Auto-paste"),
                         QStringLiteral("Transcriptions are automatically pasted into the active "
                                        "text field.")));
  column->addWidget(padded(rows, QMargins(40, 8, 40, 0), page));
  showDictationKey();  // its texts are there before the page is first laid out
  return page;
}

// The last page says "You're all set" only when a keyboard has the key (as far as the key
// monitor knows); else what to do instead. It follows keyboards plugged in or out.
void OnboardingView::showDictationKey() {
  // readyTitle_ is set only while the ready page is current, so this returns on every other step.
  if (!readyTitle_) return;
  bool missing = facilities_.keyMonitor.keyMissing();
  readySymbol_->setSymbol(missing ? QStringLiteral("exclamationmark.triangle.fill")
                                  : QStringLiteral("checkmark.circle.fill"));
  readySymbol_->setColor(missing ? Colors::systemOrange() : Colors::systemGreen());
  readyTitle_->setText(missing ? QStringLiteral("Choose a dictation key")
                               : QStringLiteral("You're all set"));
  readyExplanation_->setText(
      missing ? QStringLiteral("murmel is ready to use with the Record button on its Home page.")
              : QStringLiteral("murmel is ready to use."));
  QString pressTip = QStringLiteral(
                         "Press the dictation key (%1 on your keyboard) to start and stop "
                         "recording.")
                         .arg(facilities_.dictationKeyLabel);
  // The notice depends on the key facts and on whether the key is missing, and may be empty.
  QString notice = DictationKeyNotice::text(facilities_.keyFacts, missing);
  // Three cases: a missing key shows only the notice; a present key with an empty notice shows
  // only the press tip; a present key with a notice shows the notice followed by the press tip.
  QString tip = pressTip;
  if (missing) {
    tip = notice;
  } else if (!notice.isEmpty()) {
    tip = notice + ' ' + pressTip;  // the default key, in place of the one named wrongly
  }
  keyTip_->setText(tip);
}

QWidget* OnboardingView::featureRow(const QString& icon, const QString& text) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  auto* symbol = new ui::SymbolView(icon, TextStyle::body, row);
  symbol->setColor(Colors::gold());
  symbol->setFixedWidth(24);
  layout->addWidget(symbol);
  auto* words = label(text, TextStyle::subheadline, row);
  words->setColor(Colors::withOpacity(Colors::primaryText(), 0.85));
  layout->addWidget(words);
  layout->addStretch();
  return row;
}

QWidget* OnboardingView::tipRow(const QString& icon, const QString& title, const QString& text,
                                ui::TextLabel** words) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  auto* symbol = new ui::SymbolView(icon, TextStyle::body, row);
  symbol->setColor(Colors::gold());
  symbol->setFixedWidth(24);
  layout->addWidget(symbol, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(label(title, TextStyle::subheadline, row, QFont::DemiBold));
  auto* tip = label(text, TextStyle::caption, row);
  tip->setColor(Colors::secondaryText());
  tip->setWrapping(true);
  texts->addWidget(tip);
  layout->addLayout(texts, 1);
  // The caller may ask for the tip label so that it can change the text later; with a null
  // out-pointer nothing is returned.
  if (words) *words = tip;
  return row;
}

VoiceVisualizationStyle OnboardingView::voiceVisualizationStyle() const {
  QVariant value = styleProperty_.read(&facilities_.settings);
  // The property may hold the style enum itself or a plain integer; an integer is converted
  // through voiceVisualizationStyleFromRaw, and a raw value with no matching style reads as arc.
  if (value.metaType() == QMetaType::fromType<VoiceVisualizationStyle>()) {
    return value.value<VoiceVisualizationStyle>();
  }
  return voiceVisualizationStyleFromRaw(value.toLongLong()).value_or(VoiceVisualizationStyle::arc);
}

void OnboardingView::chooseStyle(VoiceVisualizationStyle style) {
  // The value is written in the property's own type, the enum or an int, so that the write matches
  // the property.
  QVariant value = styleProperty_.metaType() == QMetaType::fromType<VoiceVisualizationStyle>()
                       ? QVariant::fromValue(style)
                       : QVariant::fromValue(static_cast<int>(style));
  styleProperty_.write(&facilities_.settings, value);
}

// The cards and the recommendation follow the settings' style, also when it changes
// elsewhere.
void OnboardingView::showStyle() {
  VoiceVisualizationStyle style = voiceVisualizationStyle();
  // Cards already destroyed show up as null guarded pointers and are skipped.
  for (const QPointer<StyleCard>& card : cards_) {
    if (card) card->setSelected(card->style() == style);
  }
  if (recommendation_) recommendation_->setVisible(style == VoiceVisualizationStyle::arc);
}

// The page behind the captions at its most golden: the window colour under the glow's centre.
QColor OnboardingView::captionBackground() const {
  // Gold at the glow's opacity, laid over the window colour, is the colour at the centre of the
  // glow.
  return Colors::over(Colors::withOpacity(Colors::gold(), glowOpacity),
                      palette().color(QPalette::Window));
}

void OnboardingView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The window colour goes down first so that the glow blends over it rather than over nothing.
  painter.fillRect(rect(), palette().color(QPalette::Window));
  // The glow is centred on the top edge's midpoint and fades to transparent 350 pixels out.
  QRadialGradient glow(QPointF(width() / 2.0, 0), 350);
  glow.setColorAt(0, Colors::withOpacity(Colors::gold(), glowOpacity));
  glow.setColorAt(1, Qt::transparent);
  painter.fillRect(rect(), glow);
}

}  // namespace murmel

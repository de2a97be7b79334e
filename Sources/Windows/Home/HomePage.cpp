/*
 * Builds the home page over a HomeSession and its HomeDictation. The constructor assembles the
 * status line, transcript, buttons and switches through the make methods, then connects each
 * change signal to a show method that rereads its state and redraws its part. The make methods
 * must run before the show methods, which use the pointers they set. The error line and the
 * optional key notice come and go; an event filter on them reruns fitToContents so the minimum
 * size covers them. The switches write through the session, and the value returns through a change
 * signal.
 */
#include "Sources/Windows/Home/HomePage.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "Sources/Windows/Home/HomeDictation.h"
#include "Sources/Windows/Home/HomeSession.h"
#include "Sources/Windows/Home/HomeSpinner.h"
#include "Sources/Windows/UI/Animations.h"
#include "Sources/Windows/UI/Colors.h"
#include "Sources/Windows/UI/Divider.h"
#include "Sources/Windows/UI/SymbolView.h"
#include "Sources/Windows/UI/TextLabel.h"
#include "Sources/Windows/UI/ToggleSwitch.h"

namespace murmel {

namespace {

using ui::TextStyle;

constexpr int labelWidth = 140;

// Downloading and loading are the two busy states; in both, the spinners take the place of the dot
// and the microphone symbol.
bool isBusy(ModelState state) {
  return state == ModelState::downloading || state == ModelState::loading;
}

// The record button's label is a child QLabel, so its white text is set here as well. The disabled
// fill is the same tint at 45 percent, written as HexArgb so the alpha survives.
QString tintedButtonStyle(const QColor& tint) {
  return QStringLiteral(
             "QPushButton { background-color: %1; border: none; border-radius: 6px;"
             " padding: 6px 12px; }"
             "QPushButton:pressed { background-color: %2; }"
             "QPushButton:disabled { background-color: %3; }"
             "QLabel { color: white; }")
      .arg(tint.name(), tint.darker(125).name(),
           ui::Colors::withOpacity(tint, 0.45).name(QColor::HexArgb));
}

// A row of a switch and its label, the label on the left.
QWidget* switchRow(const QString& title, ui::ToggleSwitch*& toggle, const QString& name,
                   QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  auto* label = new ui::TextLabel(title, TextStyle::subheadline, row);
  // The caller's pointer is assigned the new switch, so the caller keeps it in its member.
  toggle = new ui::ToggleSwitch(row);
  toggle->setObjectName(name);
  toggle->setAccessibleName(title);
  layout->addWidget(label);
  layout->addStretch(1);
  layout->addWidget(toggle);
  // A fixed width of 260 lines the centred rows up one under another.
  row->setFixedWidth(260);
  return row;
}

}  // namespace

HomePage::HomePage(HomeSession& session, const QString& keyName, QWidget* keyNotice,
                   QWidget* parent)
    : QWidget(parent), session_(session), dictation_(session.dictation()), keyNotice_(keyNotice) {
  setObjectName(QStringLiteral("homePage"));

  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(20, 20, 20, 20);
  page->setSpacing(20);
  page->addStretch(1);
  page->addWidget(makeStatusLine(), 0, Qt::AlignHCenter);
  page->addWidget(makeTranscriptArea(), 0, Qt::AlignHCenter);
  page->addWidget(makeControls(), 0, Qt::AlignHCenter);

  error_ = new ui::TextLabel(QString(), TextStyle::caption, this);
  error_->setObjectName(QStringLiteral("errorLine"));
  error_->setColor(ui::Colors::systemRed());
  error_->setContentsMargins(8, 0, 8, 0);
  error_->setWordWrap(true);
  error_->setAlignment(Qt::AlignHCenter);
  // Across the page, so that a long message wraps onto as many lines as it needs.
  page->addWidget(error_);
  // The notice comes from the caller; setParent makes the page its owner. Without one, the page
  // has no notice line.
  if (keyNotice_) {
    keyNotice_->setParent(this);
    page->addWidget(keyNotice_);
  }
  // Both come and go while the page shows: the page makes room for them.
  for (QWidget* line : {static_cast<QWidget*>(error_), keyNotice_}) {
    // The filter sees their ShowToParent and HideToParent events, which setVisible sends even
    // while the page itself is not shown.
    if (line) line->installEventFilter(this);
  }

  auto* footnote = new ui::TextLabel(
      QStringLiteral("Use the dictation key (%1) to start or stop recording.").arg(keyName),
      TextStyle::footnote, this);
  footnote->setObjectName(QStringLiteral("footnote"));
  footnote->setColor(ui::Colors::secondaryText());
  page->addWidget(footnote, 0, Qt::AlignHCenter);
  page->addStretch(1);
  // Sizing runs once here with all parts in place. After that it runs only when one of the two
  // lines shows or hides.
  fitToContents();

  // A model or recording change alters both the status line and the record button, so both are
  // redrawn.
  connect(&dictation_, &HomeDictation::modelStateChanged, this, [this] {
    showStatus();
    showRecordButton();
  });
  connect(&dictation_, &HomeDictation::isRecordingChanged, this, [this] {
    showStatus();
    showRecordButton();
  });
  connect(&session_, &HomeSession::actingChanged, this, &HomePage::showRecordButton);
  connect(&dictation_, &HomeDictation::transcriptChanged, this, &HomePage::showTranscript);
  connect(&dictation_, &HomeDictation::errorMessageChanged, this, &HomePage::showError);
  connect(&dictation_, &HomeDictation::restoreClipboardChanged, this, &HomePage::showSwitches);
  connect(&session_, &HomeSession::capitalizeChanged, this, &HomePage::showSwitches);
  connect(&session_, &HomeSession::copyOnStopChanged, this, &HomePage::showSwitches);

  // Draws the present state now, since the signals above fire only on later changes.
  showStatus();
  showRecordButton();
  showError();
  showSwitches();
  // The first showing does not scroll; only later changes do.
  transcript_->setPlainText(dictation_.transcript());
  clearButton_->setEnabled(!dictation_.transcript().isEmpty());
  copyButton_->setEnabled(!dictation_.transcript().isEmpty());
}

// Never smaller than its contents, whatever the least size of the page. The lines that wrap count
// with all their lines at the page's least width.
void HomePage::fitToContents() {
  // Invalidating first makes the layout recompute after a line was just shown or hidden, instead
  // of returning a cached size.
  layout()->invalidate();
  QSize least = layout()->minimumSize();
  int width = std::max(minimumPageWidth, least.width());
  int height = std::max(minimumPageHeight, least.height());
  // Wrapping labels report a height for a given width. A message that wraps to two lines at the
  // chosen width raises the least height beyond what minimumSize alone gives.
  if (layout()->hasHeightForWidth()) {
    height = std::max(height, layout()->minimumHeightForWidth(width));
  }
  setMinimumSize(width, height);
}

bool HomePage::eventFilter(QObject* watched, QEvent* event) {
  bool line = watched == error_ || (keyNotice_ && watched == keyNotice_);
  // Only visibility changes of the two lines matter; every event still goes on to the base filter.
  if (line && (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent)) {
    fitToContents();
  }
  return QWidget::eventFilter(watched, event);
}

QWidget* HomePage::makeStatusLine() {
  auto* line = new QWidget(this);
  auto* layout = new QHBoxLayout(line);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  statusSpinner_ = new HomeSpinner(16, line);
  statusSpinner_->setObjectName(QStringLiteral("statusSpinner"));
  statusSpinner_->setContentsMargins(0, 0, 4, 0);
  // The dot is a bare label. Its fill and round shape come from the style sheet set in showStatus,
  // where a radius of 6 on 12 by 12 makes a circle.
  statusDot_ = new QLabel(line);
  statusDot_->setObjectName(QStringLiteral("statusDot"));
  statusDot_->setFixedSize(12, 12);
  statusText_ = new ui::TextLabel(QString(), TextStyle::headline, line);
  statusText_->setObjectName(QStringLiteral("statusText"));
  layout->addWidget(statusSpinner_, 0, Qt::AlignVCenter);
  layout->addSpacing(0);
  layout->addWidget(statusDot_, 0, Qt::AlignVCenter);
  layout->addWidget(statusText_, 0, Qt::AlignVCenter);
  return line;
}

QWidget* HomePage::makeTranscriptArea() {
  transcript_ = new QPlainTextEdit(this);
  transcript_->setObjectName(QStringLiteral("transcript"));
  transcript_->setReadOnly(true);
  // Focus stays on the buttons, whose shortcuts the text area would otherwise see first.
  transcript_->setFocusPolicy(Qt::ClickFocus);
  transcript_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  transcript_->setPlaceholderText(QStringLiteral("This is where your transcription will show"));
  // The fixed 500 by 300 area scrolls only vertically. Lines wrap at the widget's width instead of
  // scrolling sideways.
  transcript_->setFixedSize(500, 300);
  transcript_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  transcript_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QFont font = transcript_->font();
  font.setPixelSize(16);
  transcript_->setFont(font);
  QPalette colors = transcript_->palette();
  colors.setColor(QPalette::PlaceholderText, ui::Colors::secondaryText());
  colors.setColor(QPalette::Text, ui::Colors::primaryText());
  transcript_->setPalette(colors);
  transcript_->document()->setDocumentMargin(8);
  // The object-name selector limits this style to the transcript, and palette(base) keeps its
  // background on the theme's base colour.
  transcript_->setStyleSheet(
      QStringLiteral("QPlainTextEdit#transcript { background-color: palette(base); border: none;"
                     " border-radius: 8px; padding: 4px; }"));
  return transcript_;
}

QPushButton* HomePage::makeLabelledButton(const QString& symbol, const QString& title,
                                          const QString& name) {
  auto* button = new QPushButton(this);
  button->setObjectName(name);
  button->setAccessibleName(title);
  auto* layout = new QHBoxLayout(button);
  layout->setContentsMargins(8, 6, 8, 6);
  layout->setSpacing(6);
  layout->addStretch(1);
  auto* mark = new ui::SymbolView(symbol, TextStyle::body, button);
  mark->setColor(ui::Colors::primaryText());
  // The symbol and the text let mouse events through, so clicks land on the button beneath them.
  mark->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* text = new ui::TextLabel(title, TextStyle::body, button);
  text->setAttribute(Qt::WA_TransparentForMouseEvents);
  layout->addWidget(mark);
  layout->addWidget(text);
  layout->addStretch(1);
  // 140 + 16 gives each labelled button the 156-pixel width of the record button. Its height is
  // the label row's plus two pixels.
  button->setFixedSize(labelWidth + 16, layout->sizeHint().height() + 2);
  return button;
}

QWidget* HomePage::makeControls() {
  auto* controls = new QWidget(this);
  auto* stack = new QVBoxLayout(controls);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(12);

  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(16);
  recordButton_ = new QPushButton(controls);
  recordButton_->setObjectName(QStringLiteral("recordButton"));
  // Ctrl+R presses the record button and Ctrl+Shift+C the copy button, without the focus being on
  // them.
  recordButton_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
  recordButton_->setCursor(Qt::PointingHandCursor);
  auto* label = new QHBoxLayout(recordButton_);
  label->setContentsMargins(8, 6, 8, 6);
  label->setSpacing(6);
  recordSpinner_ = new HomeSpinner(14, recordButton_);
  recordSpinner_->setColor(Qt::white);
  recordSymbol_ = new ui::SymbolView(QStringLiteral("mic"), TextStyle::title2, recordButton_);
  recordSymbol_->setColor(Qt::white);
  recordSymbol_->setAttribute(Qt::WA_TransparentForMouseEvents);
  recordText_ = new ui::TextLabel(QString(), TextStyle::headline, recordButton_);
  recordText_->setObjectName(QStringLiteral("recordLabel"));
  recordText_->setColor(Qt::white);
  recordText_->setAttribute(Qt::WA_TransparentForMouseEvents);
  label->addStretch(1);
  label->addWidget(recordSpinner_, 0, Qt::AlignVCenter);
  label->addWidget(recordSymbol_, 0, Qt::AlignVCenter);
  label->addWidget(recordText_, 0, Qt::AlignVCenter);
  label->addStretch(1);
  recordButton_->setFixedSize(labelWidth + 16, 36);
  // The click handler discards the task pressRecord returns, without awaiting it.
  connect(recordButton_, &QPushButton::clicked, this, [this] { (void)session_.pressRecord(); });

  clearButton_ = makeLabelledButton(QStringLiteral("trash"), QStringLiteral("Clear"),
                                    QStringLiteral("clearButton"));
  connect(clearButton_, &QPushButton::clicked, this, [this] { dictation_.clearTranscript(); });
  copyButton_ = makeLabelledButton(QStringLiteral("doc.on.clipboard"), QStringLiteral("Copy"),
                                   QStringLiteral("copyButton"));
  copyButton_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
  connect(copyButton_, &QPushButton::clicked, this, [this] { session_.copyTranscript(); });
  // The record button's height is already its fixed 36, so all three buttons line up at that
  // height.
  clearButton_->setFixedHeight(recordButton_->height());
  copyButton_->setFixedHeight(recordButton_->height());

  buttons->addWidget(recordButton_);
  buttons->addWidget(clearButton_);
  buttons->addWidget(copyButton_);
  stack->addLayout(buttons);
  stack->addWidget(new ui::Divider(0, controls));

  auto* switches = new QVBoxLayout();
  switches->setSpacing(8);
  switches->addWidget(switchRow(QStringLiteral("Capitalize"), capitalize_,
                                QStringLiteral("capitalizeSwitch"), controls),
                      0, Qt::AlignHCenter);
  switches->addWidget(switchRow(QStringLiteral("Auto-copy on stop"), copyOnStop_,
                                QStringLiteral("autoCopySwitch"), controls),
                      0, Qt::AlignHCenter);
  auto* restoreRow = switchRow(QStringLiteral("Restore clipboard after paste"), restoreClipboard_,
                               QStringLiteral("restoreClipboardSwitch"), controls);
  restoreRow->setToolTip(QStringLiteral("When OFF, transcription stays in clipboard"));
  switches->addWidget(restoreRow, 0, Qt::AlignHCenter);
  stack->addLayout(switches);

  connect(capitalize_, &ui::ToggleSwitch::flipped, &session_, &HomeSession::setCapitalize);
  connect(copyOnStop_, &ui::ToggleSwitch::flipped, &session_, &HomeSession::setCopyOnStop);
  // This setting is toggled rather than set. Its new value comes back through
  // restoreClipboardChanged and showSwitches.
  connect(restoreClipboard_, &ui::ToggleSwitch::flipped, this,
          [this](bool) { dictation_.toggleClipboardRestore(); });
  return controls;
}

void HomePage::showStatus() {
  ModelState state = dictation_.modelState();
  bool busy = isBusy(state);
  statusSpinner_->setVisible(busy);
  statusDot_->setVisible(!busy);
  // Downloading comes first: blue text and no dot. All later states use the secondary colour.
  if (state == ModelState::downloading) {
    statusText_->setText(QStringLiteral("Downloading model..."));
    statusText_->setColor(ui::Colors::systemBlue());
    return;
  }
  statusText_->setColor(ui::Colors::secondaryText());
  if (state == ModelState::loading) {
    statusText_->setText(QStringLiteral("Loading model..."));
    return;
  }
  // Past loading, recording outranks a failed load, so a recording model in the error state still
  // shows the red dot and "Recording...".
  bool recording = dictation_.isRecording();
  // Nothing is ready after a failed load; the error line below says why.
  bool failed = !recording && state == ModelState::error;
  QColor dot = recording ? ui::Colors::systemRed()
               : failed  ? ui::Colors::systemOrange()
                         : ui::Colors::systemGray();
  statusDot_->setStyleSheet(
      QStringLiteral("background-color: %1; border-radius: 6px;").arg(dot.name()));
  statusText_->setText(recording ? QStringLiteral("Recording...")
                       : failed  ? QStringLiteral("Model failed to load")
                                 : QStringLiteral("Ready"));
}

void HomePage::showRecordButton() {
  ModelState state = dictation_.modelState();
  bool busy = isBusy(state);
  bool recording = dictation_.isRecording();
  recordSpinner_->setVisible(busy);
  recordSymbol_->setVisible(!busy);
  // While busy, the label names the stage: "Loading..." while loading, "Preparing..." while
  // downloading.
  if (busy) {
    recordText_->setText(state == ModelState::loading ? QStringLiteral("Loading...")
                                                      : QStringLiteral("Preparing..."));
  } else {
    recordText_->setText(recording ? QStringLiteral("Stop") : QStringLiteral("Record"));
  }
  // The accessible name follows the visible label, so it reads "Stop" while recording.
  recordButton_->setAccessibleName(recordText_->text());
  recordButton_->setStyleSheet(
      tintedButtonStyle(recording ? ui::Colors::systemRed() : ui::Colors::systemBlue()));
  // Whether the button can be pressed is the session's decision, rechecked on every redraw and on
  // each actingChanged.
  enableRecordButton(session_.canRecord());
}

// A disabled button hands its focus on to the next control, the Capitalize switch, where the
// next Space would flip it instead of stopping the recording. While its action runs, the focus
// waits on the page and comes back with the button.
void HomePage::enableRecordButton(bool enabled) {
  // Focus moves to the page before the button is disabled. It returns only if the page still holds
  // it, so focus the user moved elsewhere meanwhile stays there.
  if (!enabled && recordButton_->hasFocus()) setFocus(Qt::OtherFocusReason);
  recordButton_->setEnabled(enabled);
  if (enabled && hasFocus()) recordButton_->setFocus(Qt::OtherFocusReason);
}

void HomePage::showTranscript() {
  QString text = dictation_.transcript();
  transcript_->setPlainText(text);
  clearButton_->setEnabled(!text.isEmpty());
  copyButton_->setEnabled(!text.isEmpty());
  // An empty transcript has nothing to scroll to.
  if (text.isEmpty()) return;
  // Keep the newest words in view.
  QScrollBar* bar = transcript_->verticalScrollBar();
  if (!ui::Animations::enabled()) {
    bar->setValue(bar->maximum());
    return;
  }
  // The animation runs from the current position to the bottom. It is a child of the scroll bar
  // and deletes itself when it stops.
  auto* scroll = new QPropertyAnimation(bar, "value", bar);
  scroll->setDuration(ui::Animations::durationMs);
  scroll->setStartValue(bar->value());
  scroll->setEndValue(bar->maximum());
  scroll->start(QAbstractAnimation::DeleteWhenStopped);
}

void HomePage::showError() {
  QString message = dictation_.errorMessage();
  error_->setText(message);
  // An empty message hides the line, which the event filter answers by refitting the page.
  error_->setVisible(!message.isEmpty());
}

void HomePage::showSwitches() {
  capitalize_->setOn(session_.capitalize());
  copyOnStop_->setOn(session_.copyOnStop());
  // All three values are read back, so whichever signal called this, every switch matches the
  // state.
  restoreClipboard_->setOn(dictation_.restoreClipboard());
}

QString HomePage::statusText() const {
  return statusText_->text();
}

QString HomePage::recordButtonText() const {
  return recordText_->text();
}

QString HomePage::errorText() const {
  // isVisibleTo(this) judges the line relative to the page. The text counts while the page is off
  // screen, but not while the line itself is hidden.
  return error_->isVisibleTo(this) ? error_->text() : QString();
}

}  // namespace murmel

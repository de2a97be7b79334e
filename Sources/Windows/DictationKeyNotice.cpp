/*
 * Shows a warning row about the dictation key. The static text builds the words from the fixed
 * facts and the monitor's keyMissing, and showNotice puts them in the label and hides the whole
 * widget when they are empty. It runs once in the constructor and again on each keyMissingChanged
 * of the monitor, which is held by reference and so must outlive the notice.
 */
#include "Sources/Windows/DictationKeyNotice.h"

#include <QHBoxLayout>
#include <QStringList>

#include "Sources/Triggers/MediaKeyMonitor.h"
#include "Sources/Windows/UI/Colors.h"
#include "Sources/Windows/UI/SymbolView.h"
#include "Sources/Windows/UI/TextLabel.h"

namespace murmel {

using ui::Colors;

DictationKeyNotice::DictationKeyNotice(MediaKeyMonitor& monitor, Facts facts, QWidget* parent)
    : QWidget(parent), monitor_(monitor), facts_(std::move(facts)) {
  setObjectName(QStringLiteral("dictationKeyNotice"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  auto* mark = new ui::SymbolView(QStringLiteral("exclamationmark.triangle.fill"),
                                  ui::TextStyle::caption, this);
  mark->setColor(Colors::systemOrange());
  row->addWidget(mark, 0, Qt::AlignTop);
  words_ = new ui::TextLabel(QString(), ui::TextStyle::caption, this);
  words_->setObjectName(QStringLiteral("dictationKeyNoticeText"));
  words_->setWrapping(true);
  // Orange itself barely reads on a light window: its hue, as dark as it must be to read.
  words_->setColor(Colors::readableOn(Colors::systemOrange(), palette().color(QPalette::Window)));
  // The key's name and the file can be copied into a terminal.
  words_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  row->addWidget(words_, 1);
  connect(&monitor_, &MediaKeyMonitor::keyMissingChanged, this, &DictationKeyNotice::showNotice);
  showNotice();
}

QString DictationKeyNotice::text() const {
  // isHidden reads only this widget's own flag, so the words count even while the page around it
  // is off screen.
  return isHidden() ? QString() : words_->text();
}

QString DictationKeyNotice::text(const Facts& facts, bool keyMissing) {
  QStringList sentences;
  // With both facts, say an environment problem "X" and a missing key, the result is "X. No
  // keyboard here has ...", joined by a single space.
  if (!facts.environmentProblem.isEmpty()) sentences << facts.environmentProblem + '.';
  if (keyMissing) {
    sentences << QStringLiteral(
                     "No keyboard here has the %1 key. Choose one it has: put "
                     "MURMEL_DICTATION_KEY=KEY_F9 (a kernel key name) in "
                     "~/.config/environment.d/murmel.conf and log in again.")
                     .arg(facts.keyName);
  }
  return sentences.join(' ');
}

void DictationKeyNotice::showNotice() {
  QString words = text(facts_, monitor_.keyMissing());
  words_->setText(words);
  // Visibility follows the words alone: no problem and no missing key leaves nothing to say, and
  // the notice hides.
  setVisible(!words.isEmpty());
}

}  // namespace murmel

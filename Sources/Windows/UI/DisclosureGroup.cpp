/*
 * Builds a collapsible section: a title row that holds a chevron button and a layout the caller
 * fills, above a content widget that is indented past the chevron and starts hidden. Two inputs
 * lead to setExpanded: the chevron's clicked signal, which keyboard activation also fires, and an
 * event filter on the title row that catches left-button releases. setExpanded is the one place
 * that changes expanded_, shows or hides the content, redraws the chevron and emits
 * expandedChanged.
 */
#include "Sources/Windows/UI/DisclosureGroup.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include "Sources/Windows/UI/Colors.h"
#include "Sources/Windows/UI/Symbol.h"

namespace murmel::ui {

DisclosureGroup::DisclosureGroup(QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  titleRow_ = new QWidget(this);
  titleRow_->setCursor(Qt::PointingHandCursor);
  // The row's own mouse events reach eventFilter below, which turns a left-button release inside
  // the row into a toggle.
  titleRow_->installEventFilter(this);
  auto* row = new QHBoxLayout(titleRow_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  chevron_ = new QToolButton(titleRow_);
  chevron_->setAutoRaise(true);
  chevron_->setIconSize(QSize(10, 10));
  chevron_->setFixedSize(16, 16);
  // Borderless, but with a ring while it has the keyboard focus.
  chevron_->setStyleSheet(
      QStringLiteral("QToolButton { border: none; background: transparent; }"
                     "QToolButton:focus { border: 1px solid %1; border-radius: 3px; }")
          .arg(Colors::accent().name()));
  row->addWidget(chevron_);
  label_ = new QHBoxLayout;
  label_->setSpacing(6);
  row->addLayout(label_);
  row->addStretch();
  column->addWidget(titleRow_);

  contentWidget_ = new QWidget(this);
  content_ = new QVBoxLayout(contentWidget_);
  content_->setContentsMargins(20, 0, 0, 0);  // under the title, past the chevron
  column->addWidget(contentWidget_);
  // Hidden to match expanded_'s starting value of false; the two must agree, since setExpanded
  // only acts on a change.
  contentWidget_->setVisible(false);

  connect(chevron_, &QToolButton::clicked, this, [this] { setExpanded(!expanded_); });
  showChevron();
}

void DisclosureGroup::setExpanded(bool expanded) {
  // Returning early keeps expandedChanged from firing when nothing changes, for example
  // setExpanded(false) on a closed group.
  if (expanded == expanded_) return;
  expanded_ = expanded;
  contentWidget_->setVisible(expanded_);
  showChevron();
  emit expandedChanged(expanded_);
}

void DisclosureGroup::showChevron() {
  QString name = expanded_ ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right");
  // The icon is rebuilt on each change, so the chevron points right while closed and down while
  // open.
  chevron_->setIcon(Symbol(name).icon(Colors::secondaryText(), QSize(10, 10)));
}

bool DisclosureGroup::eventFilter(QObject* watched, QEvent* event) {
  if (watched == titleRow_ && event->type() == QEvent::MouseButtonRelease) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::LeftButton &&
        titleRow_->rect().contains(mouse->position().toPoint())) {
      setExpanded(!expanded_);
      // Returning true consumes the release, so the row does nothing more with it.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace murmel::ui

/*
 * Holds the process-wide animation switch and the row transition. A transition is an animation
 * group that is a child of the widget named revealName. It drives the widget's maximum height and
 * an opacity effect together, and a later call uses the name to find and cancel a group that is
 * still running. Every path ends in settle, which removes the effect, lifts the height cap and
 * applies the requested visibility.
 */
#include "Sources/Windows/UI/Animations.h"

#include <QGraphicsOpacityEffect>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QWidget>

namespace murmel::ui {

namespace {
bool animationsEnabled = true;  // main thread only, like every widget
}  // namespace

bool Animations::enabled() {
  return animationsEnabled;
}

void Animations::setEnabled(bool enabled) {
  animationsEnabled = enabled;
}

namespace {

const char* const revealName = "murmel-reveal";

void settle(QWidget* widget, bool shown) {
  widget->setGraphicsEffect(nullptr);
  widget->setMaximumHeight(QWIDGETSIZE_MAX);
  widget->setVisible(shown);
}

}  // namespace

void Animations::setShown(QWidget* widget, bool shown) {
  // A transition still running for the widget gives way to this one.
  if (auto* running = widget->findChild<QParallelAnimationGroup*>(QLatin1String(revealName),
                                                                  Qt::FindDirectChildrenOnly)) {
    running->stop();
    delete running;
    // Both kinds of transition keep the widget visible until they finish, so the widget is left
    // shown at full height before the new request is handled.
    settle(widget, !widget->isHidden());
  }
  // Jumps straight to the end state when animations are off, when the window is not visible, or
  // when the widget is already in the requested state.
  if (!enabled() || !widget->window()->isVisible() || widget->isHidden() != shown) {
    settle(widget, shown);
    return;
  }
  // The size hint is measured before any cap is set; a row hinting 40 px slides between 0 and 40.
  int fullHeight = widget->sizeHint().height();
  auto* opacity = new QGraphicsOpacityEffect(widget);
  widget->setGraphicsEffect(opacity);
  auto* group = new QParallelAnimationGroup(widget);
  group->setObjectName(QLatin1String(revealName));
  auto* height = new QPropertyAnimation(widget, "maximumHeight", group);
  auto* fade = new QPropertyAnimation(opacity, "opacity", group);
  for (QPropertyAnimation* animation : {height, fade}) {
    animation->setDuration(durationMs);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
  }
  height->setStartValue(shown ? 0 : fullHeight);
  height->setEndValue(shown ? fullHeight : 0);
  fade->setStartValue(shown ? 0.0 : 1.0);
  fade->setEndValue(shown ? 1.0 : 0.0);
  if (shown) {
    // The height is capped at 0 before showing, so the first frame does not appear at full height.
    widget->setMaximumHeight(0);
    widget->setVisible(true);
  }
  QObject::connect(group, &QAbstractAnimation::finished, widget, [widget, group, shown] {
    // Clearing the name first stops a setShown call made before the deferred delete from finding
    // and stopping this finished group.
    group->setObjectName(QString());
    group->deleteLater();
    settle(widget, shown);
  });
  group->start();
}

}  // namespace murmel::ui

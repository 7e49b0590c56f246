/*
 * Moves scroll bars, opacities, row positions and maximum heights of Qt widgets over time with
 * QPropertyAnimation. Running motions are not kept in variables: each is a named child of the
 * object it belongs to, and later calls look it up by that name to replace, query or finish it.
 * Animations start with DeleteWhenStopped, so a stopped one lingers until the event loop deletes
 * it. Cleanup hangs on the finished signal, which a stop before the end does not send; code that
 * interrupts a motion has to restore state itself.
 */
#include "ui/flows/flow_motion.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLayout>
#include <QParallelAnimationGroup>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>
#include <algorithm>
#include <array>

#include "ui/common/springs.h"

namespace orvanta::ui::flows {
namespace {

// The two spring lengths serve twice: as the animation's duration and, in seconds, as the last
// argument of the spring function. 300 ms goes in as 0.3, so curve and duration stay matched when
// the constant changes.
constexpr int kFlowMilliseconds = 300;
constexpr int kOrderMilliseconds = 320;
constexpr int kRepeatMilliseconds = 200;

// A custom QEasingCurve takes a plain function pointer, which can capture nothing, so each spring
// needs a function of its own with its parameters written in.
qreal flowShare(qreal progress) {
  return common::springShare(progress, 0.2, 1, kFlowMilliseconds / 1000.0);
}
qreal orderShare(qreal progress) {
  return common::springShare(progress, 0.24, 0.85, kOrderMilliseconds / 1000.0);
}

QEasingCurve customCurve(QEasingCurve::EasingFunction share) {
  QEasingCurve curve;
  curve.setCustomType(share);
  return curve;
}

QPropertyAnimation* animation(QObject* target, const char* property,
                              QObject* parent, const Motion& motion) {
  auto* a = new QPropertyAnimation(target, property, parent);
  a->setDuration(motion.milliseconds);
  a->setEasingCurve(motion.curve);
  return a;
}

// The opacity of `widget` from `from` to `to` through an effect of its own,
// not started. Replacing the effect ends a fade still running (its target
// goes).
QPropertyAnimation* opacityMotion(QWidget& widget, qreal from, qreal to,
                                  QObject* parent, const Motion& motion) {
  auto* effect = new QGraphicsOpacityEffect(&widget);
  // Set before the effect is attached, so the widget is not painted at another opacity before the
  // animation starts.
  effect->setOpacity(from);
  widget.setGraphicsEffect(effect);
  QPropertyAnimation* a = animation(effect, "opacity", parent, motion);
  a->setStartValue(from);
  a->setEndValue(to);
  return a;
}

// A running motion of `name` right under `owner`, given up.
void stopRunning(QObject& owner, const char* name) {
  if (auto* running = owner.findChild<QAbstractAnimation*>(
          QString::fromLatin1(name), Qt::FindDirectChildrenOnly)) {
    // The stopped animation remains a child until its deferred deletion runs. Without its name, a
    // lookup made before then cannot mistake it for a running motion.
    running->setObjectName(QString());
    running->stop();
  }
}

}  // namespace

Motion flowSpring() { return {kFlowMilliseconds, customCurve(&flowShare)}; }
Motion orderSpring() { return {kOrderMilliseconds, customCurve(&orderShare)}; }
Motion repeatEase() {
  return {kRepeatMilliseconds, QEasingCurve(QEasingCurve::InOutQuad)};
}

std::optional<Motion> motionFor(bool reduced, const QWidget& view,
                                const Motion& motion) {
  if (reduced || !view.isVisible()) return std::nullopt;
  return motion;
}

QScrollArea* scrollAreaOf(QWidget& widget) {
  // The walk begins at the parent, so a scroll area passed in yields the one around it, not
  // itself.
  for (QWidget* up = widget.parentWidget(); up != nullptr;
       up = up->parentWidget()) {
    if (auto* area = qobject_cast<QScrollArea*>(up)) return area;
  }
  return nullptr;
}

void settle(QScrollArea& area) {
  // The content's layout first, then the area's, which sizes the content.
  if (QWidget* content = area.widget()) {
    if (QLayout* layout = content->layout()) layout->activate();
  }
  // Sent rather than posted, so the area has updated its content size and scroll range before this
  // returns and callers can read positions straight away.
  QEvent relayout(QEvent::LayoutRequest);
  QCoreApplication::sendEvent(&area, &relayout);
}

void scrollTo(QScrollArea& area, int value,
              const std::optional<Motion>& motion) {
  QScrollBar* bar = area.verticalScrollBar();
  // The range is read as it stands now, so a layout change has to be settled before the call. With
  // a range of 0 to 400, a value of 520 becomes 400 and -10 becomes 0.
  const int target = std::clamp(value, bar->minimum(), bar->maximum());
  // Stopped before the value is compared: a running scroll that just passes the target would
  // otherwise take the early return below and carry on past it.
  stopRunning(*bar, kScrollMotion);
  if (!motion || bar->value() == target) {
    bar->setValue(target);
    return;
  }
  QPropertyAnimation* a = animation(bar, "value", bar, *motion);
  a->setObjectName(QString::fromLatin1(kScrollMotion));
  a->setStartValue(bar->value());
  a->setEndValue(target);
  a->start(QAbstractAnimation::DeleteWhenStopped);
}

int valueShowing(QScrollArea& area, const QWidget& child, bool bottom) {
  QWidget* content = area.widget();
  if (content == nullptr) return 0;
  settle(area);
  // With a view of 300 scrolled to 100, a child from 380 to 450 ends below 400 and gives min(380,
  // 150) = 150. A child from 350 to 850 does not fit, so min(350, 550) = 350 shows its top. The
  // result can be negative or too large for the range; scrollTo() clamps it.
  const int top = child.mapTo(content, QPoint(0, 0)).y();
  const int end = top + child.height();
  const int view = area.viewport()->height();
  const int current = area.verticalScrollBar()->value();
  if (bottom) return end - view;
  if (top < current) return top;
  if (end > current + view) return std::min(top, end - view);
  return current;
}

void fadeIn(QWidget& widget, const Motion& motion) {
  QPropertyAnimation* a = opacityMotion(widget, 0, 1, &widget, motion);
  a->setObjectName(QString::fromLatin1(kFadeMotion));
  QObject::connect(a, &QAbstractAnimation::finished, &widget,
                   [w = &widget, effect = widget.graphicsEffect()] {
                     // A later fade may have put its own effect on the widget; this comparison
                     // keeps the older handler from removing it.
                     if (w->graphicsEffect() == effect) {
                       w->setGraphicsEffect(nullptr);
                     }
                   });
  a->start(QAbstractAnimation::DeleteWhenStopped);
}

void fadeOut(QWidget& widget, const Motion& motion) {
  QPropertyAnimation* a = opacityMotion(widget, 1, 0, &widget, motion);
  a->setObjectName(QString::fromLatin1(kFadeMotion));
  QObject::connect(a, &QAbstractAnimation::finished, &widget,
                   [w = &widget] { w->deleteLater(); });
  widget.show();
  a->start(QAbstractAnimation::DeleteWhenStopped);
}

RowPlaces placesOf(const KeyedRows& rows) {
  RowPlaces places;
  for (const auto& [key, row] : rows) {
    // Rows that are not on screen are left out and so count as new in moveRows(). Call this before
    // hiding the old rows. If a key occurs twice, the first visible row's place is kept.
    if (row != nullptr && row->isVisible()) places.emplace(key, row->pos());
  }
  return places;
}

void moveRows(const RowPlaces& before, const KeyedRows& after,
              const std::optional<Motion>& motion, QObject& owner) {
  stopRunning(owner, kRowsMotion);
  if (!motion || before.empty()) return;
  auto* group = new QParallelAnimationGroup(&owner);
  // Rows and layouts may be deleted while the group runs; the guarded pointers turn null then and
  // the finished handler skips them.
  std::vector<QPointer<QWidget>> fading;
  std::vector<QPointer<QLayout>> layouts;
  for (const auto& [key, row] : after) {
    if (row == nullptr) continue;
    const auto was = before.find(key);
    if (was == before.end()) {
      group->addAnimation(opacityMotion(*row, 0, 1, group, *motion));
      fading.emplace_back(row);
    } else if (was->second != row->pos()) {
      // The end place is the row's position at this moment, so the list has to be laid out
      // already. If a row stood at y 0 and now sits at y 40, it is animated from 0 to 40.
      QPropertyAnimation* a = animation(row, "pos", group, *motion);
      a->setStartValue(was->second);
      a->setEndValue(row->pos());
      group->addAnimation(a);
      QWidget* parent = row->parentWidget();
      if (parent != nullptr && parent->layout() != nullptr) {
        layouts.emplace_back(parent->layout());
      }
    }
  }
  if (group->animationCount() == 0) {
    delete group;
    return;
  }
  group->setObjectName(QString::fromLatin1(kRowsMotion));
  QObject::connect(group, &QAbstractAnimation::finished, &owner,
                   [fading = std::move(fading), layouts = std::move(layouts)] {
                     for (const QPointer<QWidget>& row : fading) {
                       if (row != nullptr) row->setGraphicsEffect(nullptr);
                     }
                     // The rows where their layout puts them, should it
                     // have moved meanwhile.
                     for (const QPointer<QLayout>& layout : layouts) {
                       if (layout == nullptr) continue;
                       // The animation moved the rows behind the layout's back, so the layout
                       // still counts itself as up to date and activate() alone would do nothing.
                       layout->invalidate();
                       layout->activate();
                     }
                   });
  group->start(QAbstractAnimation::DeleteWhenStopped);
}

void reveal(QWidget& widget, bool shown, const std::optional<Motion>& motion) {
  auto* running = widget.findChild<QPropertyAnimation*>(
      QString::fromLatin1(kRevealMotion), Qt::FindDirectChildrenOnly);
  // The animation drives the same property that holds the widget's real height limit. The real one
  // is therefore carried along in the animation's "limit" property, and an interrupted motion
  // hands it to the next instead of a half-way value.
  int limit = widget.maximumHeight();
  if (running != nullptr) {
    if (running->property("shown").toBool() == shown) return;
    limit = running->property("limit").toInt();
    running->setObjectName(QString());
    running->stop();
    widget.setMaximumHeight(limit);
  }
  QWidget* parent = widget.parentWidget();
  if (!motion || parent == nullptr) {
    widget.setVisible(shown);
    return;
  }
  if (running == nullptr && widget.isVisibleTo(parent) == shown) return;
  // A motion that was turned round goes on from the height reached: opening stopped at 60 closes
  // from 60 to 0. `running` serves just as a flag from here on.
  const int from = running != nullptr ? widget.height()
                   : shown            ? 0
                                      : widget.height();
  // A hidden widget may still have an old width, and wrapped text needs the width it is about to
  // get for its height to be right.
  int width = widget.width();
  if (QLayout* layout = parent->layout()) {
    width = layout->contentsRect().width();
  }
  const int to = !shown                       ? 0
                 : widget.hasHeightForWidth() ? widget.heightForWidth(width)
                                              : widget.sizeHint().height();
  // The cap goes on before show(), so an opening widget does not flash at full height.
  widget.setMaximumHeight(from);
  widget.show();
  QPropertyAnimation* a = animation(&widget, "maximumHeight", &widget, *motion);
  a->setObjectName(QString::fromLatin1(kRevealMotion));
  a->setProperty("shown", shown);
  a->setProperty("limit", limit);
  a->setStartValue(from);
  // A size hint or height for width may be -1, meaning none; it counts as 0 here.
  a->setEndValue(std::max(to, 0));
  QObject::connect(a, &QAbstractAnimation::finished, &widget,
                   [w = &widget, shown, limit] {
                     // Lifting the cap lets an opened widget grow with its content later.
                     w->setMaximumHeight(limit);
                     if (!shown) w->hide();
                   });
  a->start(QAbstractAnimation::DeleteWhenStopped);
}

bool revealed(const QWidget& widget) {
  if (const auto* running = widget.findChild<QPropertyAnimation*>(
          QString::fromLatin1(kRevealMotion), Qt::FindDirectChildrenOnly)) {
    // While a widget shrinks away it is still visible, so the direction of the motion decides, not
    // the visibility.
    return running->property("shown").toBool();
  }
  const QWidget* parent = widget.parentWidget();
  return parent != nullptr ? widget.isVisibleTo(parent) : widget.isVisible();
}

QAbstractAnimation* runningMotion(const QObject& root, const char* name) {
  for (QAbstractAnimation* a :
       root.findChildren<QAbstractAnimation*>(QString::fromLatin1(name))) {
    // Members of a group are passed over in favour of the group, and stopped animations awaiting
    // deletion do not count.
    if (a->group() == nullptr && a->state() == QAbstractAnimation::Running) {
      return a;
    }
  }
  return nullptr;
}

void finishMotions(QObject& root) {
  static const std::array<QString, 5> kNames = {
      QString::fromLatin1(kScrollMotion), QString::fromLatin1(kFadeMotion),
      QString::fromLatin1(kRowsMotion), QString::fromLatin1(kRevealMotion),
      QString::fromLatin1(kRollMotion)};
  // Collected first because ending one motion runs its finished handler, which may delete others
  // on the list.
  std::vector<QPointer<QAbstractAnimation>> running;
  for (QAbstractAnimation* a : root.findChildren<QAbstractAnimation*>()) {
    if (a->group() == nullptr && a->state() == QAbstractAnimation::Running &&
        std::find(kNames.begin(), kNames.end(), a->objectName()) !=
            kNames.end()) {
      running.emplace_back(a);
    }
  }
  for (const QPointer<QAbstractAnimation>& a : running) {
    if (a != nullptr && a->state() == QAbstractAnimation::Running) {
      // Jumping to the end applies the end values and sends finished, so the cleanup handlers run;
      // stop() would leave the motion half done.
      a->setCurrentTime(a->totalDuration());
    }
  }
}

}  // namespace orvanta::ui::flows

#pragma once

#include <QEasingCurve>
#include <QPoint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QAbstractAnimation;
class QObject;
class QScrollArea;
class QWidget;

// The short motions of the follow-up and sequence editors: scrolls, fades,
// rows sliding to their new places and parts growing in or out. Every
// function takes the motion as optional: none (reduce motion, or the view
// not on screen) gives the end state at once, the same state the motion
// ends in. A new motion of the same kind on the same widget replaces a
// running one. The running animations carry the object names below (tests
// find and finish them). Main thread only.
namespace orvanta::ui::flows {

struct Motion {
  int milliseconds = 0;
  QEasingCurve curve;
};

// The follow-up editor's spring: response 0.2 s, critically damped.
[[nodiscard]] Motion flowSpring();
// The sequence editor's step order: a spring of response 0.24 s, damping
// 0.85.
[[nodiscard]] Motion orderSpring();
// The sequence editor's Once/Loop change: ease-in-out over 0.2 s.
[[nodiscard]] Motion repeatEase();

// `motion`, or none when `reduced` or when `view` is not on screen.
[[nodiscard]] std::optional<Motion> motionFor(bool reduced, const QWidget& view,
                                              const Motion& motion);

inline constexpr char kScrollMotion[] = "flow-scroll-motion";
inline constexpr char kFadeMotion[] = "flow-fade-motion";
inline constexpr char kRowsMotion[] = "flow-rows-motion";
inline constexpr char kRevealMotion[] = "flow-reveal-motion";
// A RollingText's roll.
inline constexpr char kRollMotion[] = "flow-roll-motion";

// The scroll area `widget` is drawn in, else null.
[[nodiscard]] QScrollArea* scrollAreaOf(QWidget& widget);
// Lays the area's content out now and sizes it, so that positions and the
// scroll range are the ones that will be drawn.
void settle(QScrollArea& area);

// Scrolls `area` vertically to `value`, clamped to its range.
void scrollTo(QScrollArea& area, int value,
              const std::optional<Motion>& motion);
// The scroll value that shows `child` (inside the area's widget) whole,
// moving as little as it can; with `bottom`, the one that puts the child's
// bottom edge on the view's bottom edge. Settles the area first.
[[nodiscard]] int valueShowing(QScrollArea& area, const QWidget& child,
                               bool bottom);

// Fades `widget` in from clear; the opacity effect goes at the end.
void fadeIn(QWidget& widget, const Motion& motion);

// Fades `widget` out to clear, then deletes it.
void fadeOut(QWidget& widget, const Motion& motion);

// Where the rows of a list stood, by key, in their parent's coordinates.
using RowPlaces = std::map<std::string, QPoint>;
using KeyedRows = std::vector<std::pair<std::string, QWidget*>>;
[[nodiscard]] RowPlaces placesOf(const KeyedRows& rows);
// After a list was rebuilt and laid out: slides each row whose key stood
// elsewhere in `before` from there to where it is now, and fades in the rows
// of keys `before` did not have, as one group named kRowsMotion under
// `owner` (a running one ends first). Nothing when `before` is empty (the
// first drawing) or nothing changed place.
void moveRows(const RowPlaces& before, const KeyedRows& after,
              const std::optional<Motion>& motion, QObject& owner);

// Shows or hides `widget`, growing it from no height or shrinking it to
// none. Hidden at once or shown at once without a motion.
void reveal(QWidget& widget, bool shown, const std::optional<Motion>& motion);
// Whether `widget` is shown or on its way in.
[[nodiscard]] bool revealed(const QWidget& widget);

// The running motion named `name` (one of the names above) under `root`,
// else null.
[[nodiscard]] QAbstractAnimation* runningMotion(const QObject& root,
                                                const char* name);
// Ends every motion of the kinds above under `root` in its end state.
void finishMotions(QObject& root);

}  // namespace orvanta::ui::flows

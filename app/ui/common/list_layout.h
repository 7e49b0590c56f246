#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <cstdint>
#include <functional>

#include "core/clock.h"

class QWidget;

// The measures of the list column and the keeper of the window's width.
// Main thread only.
namespace orvanta::ui::common {

// What the list column hands down to everything drawn in it, in unscaled
// points: the side inset, whether the column is narrow, the content width.
// Views outside a list column read the default.
struct ListMetrics {
  double inset = 24;
  bool narrow = false;
  double width = 800;

  friend bool operator==(const ListMetrics&, const ListMetrics&) = default;
};

// The metrics of a column `paneWidth` pixels wide at zoom `z` (taken as at
// least 0.01): on the unscaled width w, inset 24 from 680, 16 from 520, else
// 12; narrow below 520; width min(w, 848) less both insets.
[[nodiscard]] ListMetrics listMetricsFor(double paneWidth, double z);

// Lets the library window run a change that widens the window (the sidebar
// shown again) and then give the window back its former size.
class WindowWidthKeeper {
 public:
  class Handle : public QObject {
   public:
    // `clock` must outlive the handle.
    explicit Handle(core::Clock& clock, QObject* parent = nullptr);

    // The widget whose window is kept; held weakly.
    void setView(QWidget* view) { view_ = view; }

    // Runs `action`, then checks 0.05, 0.3 and 0.6 s later whether the
    // window grew by about `growth` with its height unchanged, and if so
    // gives it its former width and height at its current origin. A later
    // call cancels the checks still pending. Without a window, or in full
    // screen, only runs the action.
    void keepWidth(double growth, const std::function<void()>& action);

   private:
    core::Clock& clock_;
    QPointer<QWidget> view_;
    std::uint64_t generation_ = 0;
  };

  // Whether a window `before` that is `now` after an action expected to add
  // `growth` to its width is to be put back: the width grew by `growth`
  // give or take 24 and the height is the same.
  [[nodiscard]] static bool shouldRestore(QSize before, QSize now,
                                          double growth);
};

}  // namespace orvanta::ui::common

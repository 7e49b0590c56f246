#pragma once

#include <QObject>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QTimer>
#include <string>

#include "absl/container/flat_hash_map.h"
#include "absl/time/time.h"
#include "core/clock.h"
#include "ui/common/palette.h"

class QPainter;

// The drawings of a task row's check control: the round check mark with its
// tick, the dashed ring of a proposal, and the progress of a mark turning
// done. Main thread only (painting, timers).
namespace orvanta::ui::list {

// The tick in `r` (y grows downward): from the middle of the left edge to
// 0.37 of the width along the bottom edge, then up to the top right corner.
[[nodiscard]] QPainterPath checkStroke(const QRectF& r);

// The first `t` (clamped to 0..1) of the length of `path`, a path of
// straight lines; an empty path at 0.
[[nodiscard]] QPainterPath trimmedPath(const QPainterPath& path, double t);

// The mark's square, 18 × 18 at zoom 1, centred in `frame`.
[[nodiscard]] QRectF checkMarkRect(const QRectF& frame, double z);
// The tick's frame, 10 × 7 at zoom 1, centred in the mark's `square`.
[[nodiscard]] QRectF checkTickRect(const QRectF& square, double z);

// Draws the mark into `square` at `progress` (0 open, 1 done): the ring
// fades from the secondary colour (the accent while `hovered`) to clear,
// the green disc fades in and grows from 0.72 to full size (full size all
// along when `reduced`), and the tick draws itself from its left end. The
// ring stays 1.55 and the tick 2 wide at any zoom.
void paintCheckMark(QPainter& painter, const QRectF& square, double progress,
                    bool hovered, bool reduced, common::Appearance appearance);

// The dashed ring of a proposal, 18 × 18 at zoom 1, centred in `frame`.
void paintProposalRing(QPainter& painter, const QRectF& frame, double z,
                       common::Appearance appearance);

// The ease-out of the check mark: 0.16 s per mark on `clock`'s continuous
// time, with advanced() on every frame while any mark moves.
class CheckProgress : public QObject {
  Q_OBJECT

 public:
  static constexpr absl::Duration kDuration = absl::Milliseconds(160);

  // `clock` must outlive the object.
  explicit CheckProgress(core::Clock& clock, QObject* parent = nullptr);

  // Starts the mark of `id` from open, now.
  void start(const std::string& id);
  // How far the mark of `id` has turned: 0 when it is not `done`, else 1
  // unless its start lies less than kDuration back.
  [[nodiscard]] double progress(const std::string& id, bool done) const;
  [[nodiscard]] bool moving() const { return !starts_.empty(); }

 signals:
  void advanced();

 private:
  void frame();

  core::Clock& clock_;
  QTimer frames_;
  absl::flat_hash_map<std::string, absl::Duration> starts_;
};

}  // namespace orvanta::ui::list

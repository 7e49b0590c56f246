#pragma once

#include <QRect>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/item.h"

class QListView;

// What assistive technologies see of the task lines: a list whose children
// are the lines, each task line a cell with named actions. Main thread only.
namespace orvanta::ui::list {

class TaskList;

// One named action of a task line's cell.
struct RowAction {
  QString name;
  std::function<void()> run;
};

// The action sets of task line cells, beyond the selection's own ("Add to
// Selection" or "Remove from Selection", "Extend Selection to Here"), which
// come first. A set gives the actions of one line (its task and its row
// key) of `list`; sets are asked in registration order. Register before a
// cell is asked for its actions.
struct RowActionSets {
  using Set = std::function<std::vector<RowAction>(
      TaskList& list, const engine::Item& item, const std::string& key)>;
  std::vector<Set> sets;

  [[nodiscard]] static RowActionSets& shared();
};

// The inside badge a task line shows while a task is dragged: its cell's
// one child. `rect` is in the lines view's viewport.
struct RowBadge {
  QString name;
  QString identifier;  // answered as the badge's QAccessible::UserText
  QRect rect;
};
struct RowBadges {
  std::function<std::optional<RowBadge>(TaskList& list, const std::string& key)>
      badge;

  [[nodiscard]] static RowBadges& shared();
};

// The actions of the task line `key` of `list`: the selection's, the
// approve pill's two ("Approve <title>", "More decisions for <title>") on a
// live proposal, then each registered set's; none for a key without its
// task.
[[nodiscard]] std::vector<RowAction> rowActions(TaskList& list,
                                                const std::string& key);

// Makes the accessible interface of `lines`, the view of a TaskList (its
// ancestor), the one described above. Call before anything asks for the
// view's interface (Qt keeps the first one made); installs the factory
// once per process.
void makeLinesAccessible(QListView& lines);

}  // namespace orvanta::ui::list

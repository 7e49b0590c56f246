// The multi-selection of Workspace: clicks, ranges, select all, and its
// repair when the shown ids or the library change.
#include <algorithm>
#include <cstddef>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "workspace/workspace.h"

namespace orvanta::workspace {
namespace {

// The first position of `id` in `ids`, or none.
std::optional<std::size_t> positionOf(const std::vector<std::string>& ids,
                                      const std::string& id) {
  const auto found = std::find(ids.begin(), ids.end(), id);
  if (found == ids.end()) return std::nullopt;
  return static_cast<std::size_t>(found - ids.begin());
}

// The first of `ids` that is in `set`, or none.
std::optional<std::string> firstIn(const std::vector<std::string>& ids,
                                   const Workspace::Ids& set) {
  const auto found = std::find_if(
      ids.begin(), ids.end(), [&](const auto& id) { return set.contains(id); });
  if (found == ids.end()) return std::nullopt;
  return *found;
}

}  // namespace

void Workspace::select(const std::string& id) {
  // A click on a member of a multi-selection keeps the whole group, so an action on the group can
  // start from any of its rows.
  if (selection_.size() > 1 && selection_.contains(id)) return;
  if (selected_ == id) return;
  setSelection({});
  setSelectionAnchor(id);
  setSelected(id);
}

// A range replaces the selection, or joins it with `adding`. When the start or `id` is not among
// the visible ids, the click falls through and counts as a plain or adding click.
void Workspace::selectTask(const std::string& id, bool adding, bool range) {
  if (range) {
    const std::optional<std::string> start =
        selectionAnchor_.has_value() ? selectionAnchor_ : selected_;
    const auto from =
        start.has_value() ? positionOf(visibleIDs_, *start) : std::nullopt;
    const auto to = positionOf(visibleIDs_, id);
    if (from.has_value() && to.has_value()) {
      // Lets a range run upwards too: start at 5 and `id` at 2 give low 2 and high 5. The end of
      // the insert is exclusive, hence the + 1, and four ids are chosen.
      const auto [low, high] = std::minmax(*from, *to);
      Ids chosen = adding ? selection_ : Ids{};
      chosen.insert(
          visibleIDs_.begin() + static_cast<std::ptrdiff_t>(low),
          visibleIDs_.begin() + static_cast<std::ptrdiff_t>(high) + 1);
      // The anchor stays at the start, not at `id`, so the next range click spans from the same
      // task again.
      setSelectionAnchor(start);
      setSelection(std::move(chosen));
      setSelected(id);
      collapseSelection();
      return;
    }
  }
  if (!adding) {
    setSelection({});
    setSelectionAnchor(id);
    setSelected(id);
    return;
  }
  Ids base = selection_;
  // A single selected task lives in selected_ alone, so it has to join the set first. With "a"
  // selected, adding "b" then gives {a, b}; without this step "a" would be lost.
  if (base.empty() && selected_.has_value()) base.insert(*selected_);
  if (base.erase(id) > 0) {
    setSelection(base);
    if (selected_ == id) {
      // The task toggled off was the selected one, so the first remaining member in list order
      // takes over, or some hidden member when none is visible. With nothing left, selected_
      // becomes empty.
      std::optional<std::string> next = firstIn(visibleIDs_, base);
      if (!next.has_value() && !base.empty()) next = *base.begin();
      setSelected(std::move(next));
    }
  } else {
    base.insert(id);
    setSelection(std::move(base));
    setSelected(id);
  }
  setSelectionAnchor(selected_);
  collapseSelection();
}

void Workspace::selectAllVisible() {
  if (visibleIDs_.empty()) return;
  Ids all(visibleIDs_.begin(), visibleIDs_.end());
  // Worked out before `all` is moved away; a selected task that is visible keeps its place as the
  // selected one.
  const bool keep = selected_.has_value() && all.contains(*selected_);
  setSelection(std::move(all));
  if (!keep) setSelected(visibleIDs_.front());
  setSelectionAnchor(selected_);
  collapseSelection();
}

// Keeps the rule that selection_ is either empty or holds at least two ids. A single member moves
// to selected_; with no member, selected_ stays as it is.
void Workspace::collapseSelection() {
  if (selection_.size() > 1) return;
  if (selection_.size() == 1) setSelected(*selection_.begin());
  setSelection({});
}

void Workspace::restrictSelection(const std::vector<std::string>& shown) {
  if (selection_.empty()) return;
  // The views point into `shown`, which outlives this call.
  const absl::flat_hash_set<std::string_view> listed(shown.begin(),
                                                     shown.end());
  Ids kept;
  for (const std::string& id : selection_) {
    if (listed.contains(id)) kept.insert(id);
  }
  setSelection(std::move(kept));
  if (selected_.has_value() && !selection_.contains(*selected_)) {
    // When no member is shown any more, selected_ is left alone: with {a, b} chosen, "a" selected
    // and only "c" shown, the set empties and "a" stays selected.
    if (std::optional<std::string> next = firstIn(shown, selection_)) {
      setSelected(std::move(next));
      collapseSelection();
      return;
    }
  }
  collapseSelection();
}

void Workspace::reconcileSelection() {
  if (selection_.empty()) return;
  // The archive has no index: its ids are gathered once, and only when a
  // member is not a live task.
  std::optional<absl::flat_hash_set<std::string_view>> archived;
  const auto known = [&](const std::string& id) {
    if (library_.indexed().contains(id)) return true;
    if (!archived.has_value()) {
      archived.emplace();
      for (const engine::Item& item : library_.archive()) {
        archived->insert(item.id);
      }
    }
    return archived->contains(id);
  };
  // Drops the members that are neither live nor archived. Unlike restrictSelection, this keeps
  // tasks that are merely out of view.
  Ids kept;
  for (const std::string& id : selection_) {
    if (known(id)) kept.insert(id);
  }
  if (!selected_.has_value() || known(*selected_)) {
    setSelection(std::move(kept));
  } else {
    // The selected task is gone, so a surviving member replaces it, a visible one if possible;
    // with no survivor selected_ is cleared.
    std::optional<std::string> next = firstIn(visibleIDs_, kept);
    if (!next.has_value() && !kept.empty()) next = *kept.begin();
    setSelection(std::move(kept));
    setSelected(std::move(next));
  }
  collapseSelection();
}

std::vector<std::string> Workspace::selectedTaskIDs() const {
  if (selection_.size() < 2) {
    if (selected_.has_value()) return {*selected_};
    return {};
  }
  std::vector<std::string> ids;
  ids.reserve(selection_.size());
  // Each id found in the visible list is struck from this copy, so the result follows list order
  // and names no task twice. What is left is selected but not visible and goes to the end in the
  // set's own order.
  Ids hidden = selection_;
  for (const std::string& id : visibleIDs_) {
    if (hidden.erase(id) > 0) ids.push_back(id);
  }
  ids.insert(ids.end(), hidden.begin(), hidden.end());
  return ids;
}

bool Workspace::isKnownTask(std::string_view id) const {
  if (library_.indexed().contains(id)) return true;
  // The archive is scanned from the start on each call, which is why reconcileSelection gathers
  // its ids in a set instead.
  const auto& archive = library_.archive();
  return std::any_of(archive.begin(), archive.end(),
                     [id](const engine::Item& item) { return item.id == id; });
}

}  // namespace orvanta::workspace

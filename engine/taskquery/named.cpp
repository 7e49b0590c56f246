// The four named views: next actions by context, approvals and the inbox,
// the agenda's day buckets and the priority and urgency quadrants.
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/time/time.h"
#include "taskquery/queries.h"
#include "taskquery/viewquery.h"

namespace zorvil::taskquery {
namespace {

// The label and items are moved out of the group, so the caller must be done with it. The block
// names the part of a view a group belongs to and is empty for a view with one part.
ViewGroup FromGroup(std::string_view block, Group group) {
  return ViewGroup{std::string(block), group.Key, std::move(group.Label),
                   std::move(group.Items)};
}

}  // namespace

// A deadline wins over a start date even when the start comes first. The field name goes along
// because AgendaBucket treats a past date differently for each.
std::optional<Queries::Primary> Queries::PrimaryDate(
    const store::Item& item) const {
  if (std::optional<temporal::Value> v = DeadlineValue(item)) {
    return Primary{*std::move(v), "deadline"};
  }
  if (std::optional<temporal::Value> v = ScheduledValue(item)) {
    return Primary{*std::move(v), "scheduled"};
  }
  return std::nullopt;
}

// Nanoseconds since the epoch: the deadline's due boundary, else the start's release instant. A
// deadline that cannot be resolved falls through to the start date, and an item with neither gets
// infinity, which sorts it last.
double Queries::TemporalSortKey(const store::Item& item) const {
  if (!sortKeys_.empty()) {
    // An item without a place among the live ones has no slot in the table, so its key is worked
    // out below.
    if (const std::optional<size_t> at = PlaceIn(snapshot_->items(), item)) {
      return sortKeys_[*at];
    }
  }
  // A double near today's dates steps by 256 ns, so instants closer together than that may share a
  // key.
  const auto nanos = [](absl::Time t) {
    return absl::ToDoubleNanoseconds(t - absl::UnixEpoch());
  };
  if (const std::optional<temporal::Value> deadline = DeadlineValue(item)) {
    const absl::StatusOr<absl::Time> due = deadline->DueBoundary(context_);
    if (due.ok()) return nanos(*due);
  }
  if (const std::optional<temporal::Value> scheduled = ScheduledValue(item)) {
    const absl::StatusOr<absl::Time> at = scheduled->ReleaseInstant(context_);
    if (at.ok()) return nanos(*at);
  }
  return std::numeric_limits<double>::infinity();
}

// Fills the table that TemporalSortKey reads, at most once. The dates come first, so that each key
// looks its values up instead of decoding them again.
void Queries::WorkOutSortKeys() {
  const std::vector<store::Item>& live = snapshot_->items();
  if (!sortKeys_.empty() || live.empty()) return;
  workOutDates();
  // Filled aside and moved in when complete: TemporalSortKey trusts sortKeys_ as soon as it is not
  // empty, and a half-filled member would hand back zeros.
  std::vector<double> keys(live.size());
  for (size_t i = 0; i < live.size(); ++i) {
    keys[i] = TemporalSortKey(live[i]);
  }
  sortKeys_ = std::move(keys);
}

// With today at 10 May, a deadline on 9 May gives d = -1 and "overdue", a start on 9 May is raised
// to 0 and gives "today", and 12 May gives "later", as does no date.
std::string_view Queries::AgendaBucket(const store::Item& item) const {
  const std::optional<Primary> primary = PrimaryDate(item);
  if (!primary) return "later";
  int64_t d = primary->Value.Date.Sub(Today());
  // A past start date counts as today; only a past deadline is overdue.
  if (primary->Field == "scheduled" && d < 0) d = 0;
  if (d < 0) return "overdue";
  if (d == 0) return "today";
  if (d == 1) return "tomorrow";
  return "later";
}

std::string_view Queries::QuadrantOf(int64_t urgent_days,
                                     const store::Item& item) const {
  return Quadrant(Today(), urgent_days, item);
}

// Unlike QuadrantOf, this uses the request's own urgent days, and gives nothing for an archived or
// closed item.
std::optional<std::string_view> Queries::QuadrantFor(
    const store::Item& item) const {
  if (item.Source != store::kSourceLive || !IsOpen(item.State)) {
    return std::nullopt;
  }
  return Quadrant(Today(), urgentDays_, item);
}

// Each value of the flag has its own slot, filled on first use. A project's rank is its group's
// place in the sorted projects view: 0 for the first group, 1 for the next.
const absl::flat_hash_map<std::string, int64_t>& Queries::projectRanks(
    bool include_unavailable) {
  std::optional<absl::flat_hash_map<std::string, int64_t>>& ranks =
      projectRanks_[include_unavailable ? 1 : 0];
  if (ranks) return *ranks;
  ranks.emplace();
  const ViewQuery projects =
      NewViewQuery("projects", this, urgentDays_, include_unavailable);
  ItemRefs live;
  for (const store::Item& item : snapshot_->items()) live.push_back(&item);
  int64_t at = 0;
  for (const Group& g : projects.SortedGroups(projects.GroupItems(live))) {
    ranks->emplace(g.Key, at++);
  }
  return *ranks;
}

// The second value is false, with an empty result, when the name is none of the four. Items in the
// result point into the snapshot, so they must not outlive it.
std::pair<NamedViewResult, bool> Queries::NamedView(std::string_view name,
                                                    int64_t urgent_days,
                                                    bool include_unavailable) {
  const int64_t days = urgent_days >= 1 ? urgent_days : urgentDays_;
  const ViewQuery q = NewViewQuery(name, this, days, include_unavailable);
  ItemRefs live;
  for (const store::Item& item : snapshot_->items()) live.push_back(&item);

  NamedViewResult result;
  result.Name = std::string(name);
  if (name == "next") {
    result.Items = q.Sort(q.Select(live));
    for (Group& g : q.SortedGroups(q.GroupItems(result.Items))) {
      result.Groups.push_back(FromGroup("", std::move(g)));
    }
  } else if (name == "inbox") {
    ItemRefs proposals;
    for (const store::Item* item : live) {
      if (IsProposed(item->State)) proposals.push_back(item);
    }
    // Proposals have an order of their own and go ahead of the inbox in the flat list.
    proposals = RankByPriorityThenDue(proposals);
    const ItemRefs inbox = q.Sort(q.Select(live));
    result.Items = proposals;
    result.Items.insert(result.Items.end(), inbox.begin(), inbox.end());
    for (const auto& [block, items] :
         {std::pair<std::string_view, const ItemRefs*>{"approvals", &proposals},
          {"inbox", &inbox}}) {
      for (Group& g : q.GroupItemsInOrder(*items)) {
        // The key becomes the label here, before FromGroup moves the label away.
        g.Key = g.Label;
        result.Groups.push_back(FromGroup(block, std::move(g)));
      }
    }
  } else if (name == "agenda") {
    result.Items = q.Sort(q.Select(live));
    // Groups are made up front, so an empty bucket still shows, and in the table's order.
    for (const auto& [key, label] : kAgendaBuckets) {
      result.Groups.push_back({"", std::string(key), std::string(label), {}});
    }
    // Each bucket reads the item's dates, once.
    std::vector<std::string_view> buckets(result.Items.size());
    for (size_t i = 0; i < result.Items.size(); ++i) {
      buckets[i] = AgendaBucket(*result.Items[i]);
    }
    // Items are placed in sorted order, which keeps each bucket sorted too.
    for (size_t i = 0; i < result.Items.size(); ++i) {
      for (ViewGroup& g : result.Groups) {
        if (g.Key == buckets[i]) g.Items.push_back(result.Items[i]);
      }
    }
  } else if (name == "quadrants") {
    // Not sorted: each quadrant keeps the order of the selection.
    result.Items = q.Select(live);
    for (const auto& [key, label] : kQuadrants) {
      result.Groups.push_back({"", std::string(key), std::string(label), {}});
    }
    const temporal::Date today = Today();
    for (const store::Item* item : result.Items) {
      const std::string_view quadrant = Quadrant(today, q.UrgentDays, *item);
      for (ViewGroup& g : result.Groups) {
        if (g.Key == quadrant) g.Items.push_back(item);
      }
    }
  } else {
    return {NamedViewResult{}, false};
  }
  return {std::move(result), true};
}

}  // namespace zorvil::taskquery

/*
 * Filters, sorts and groups task items by the rules of one view, chosen by comparing the view's
 * name as a string at each step. Matching is the gate: Select and SelectNodes keep what passes it,
 * and GroupItems and GroupedNodes then gather the rest under GroupKeys and sort each list.
 * SortedGroups takes such a map, adds labels and hands it to orderGroups, which settles the order
 * of the groups. GroupItemsInOrder reaches orderGroups too, but neither filters nor sorts items.
 * The ViewQuery holds a bare Model pointer, which must stay valid while its methods run.
 */
#include "taskquery/viewquery.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/time/time.h"

namespace zorvil::taskquery {
namespace {

// Infinity compares greater than any real date, so undated items and groups sort last without a
// special case.
constexpr double kNoDate = std::numeric_limits<double>::infinity();

bool HasTag(const store::Item& item, std::string_view tag) {
  return std::find(item.AllTags.begin(), item.AllTags.end(), tag) !=
         item.AllTags.end();
}

// "Z" puts items without a priority after "A", "B" and the like, and means the key is never empty.
std::string PriorityKey(const store::Item& item) {
  return item.Priority.empty() ? "Z" : item.Priority;
}

}  // namespace

// PROPOSED is neither open nor closed, so a state failing this test can't be taken as closed.
bool IsOpen(std::string_view state) {
  return state == "INBOX" || state == "TODO" || state == "NEXT" ||
         state == "WAITING";
}

bool IsClosed(std::string_view state) {
  return state == "DONE" || state == "CANCELLED";
}

bool Urgent(const temporal::Date& today, int64_t days,
            const store::Item& item) {
  if (HasTag(item, "urgent")) return true;
  const std::optional<temporal::Date> deadline =
      temporal::ParseDate(item.Deadline);
  // An overdue deadline gives a negative difference and so counts as urgent. With days at 3, a
  // deadline 3 days ahead is urgent and one 4 days ahead is not. A deadline that doesn't parse
  // leaves only the tag to decide.
  return deadline && deadline->Sub(today) <= days;
}

std::string_view Quadrant(const temporal::Date& today, int64_t days,
                          const store::Item& item) {
  const bool important =
      HasTag(item, "important") || item.Priority == "A" || item.Priority == "B";
  const bool urgent = Urgent(today, days, item);
  if (important) return urgent ? "Q1" : "Q2";
  return urgent ? "Q3" : "Q4";
}

bool lessSortKey(const SortKey& a, const SortKey& b) {
  if (a.Primary != b.Primary) return a.Primary < b.Primary;
  if (a.Priority != b.Priority) return a.Priority < b.Priority;
  return a.Title < b.Title;
}

bool unfiledProject(std::string_view key) {
  return key.empty() || key == "Inbox";
}

ViewQuery NewViewQuery(std::string_view view, Queries* model,
                       int64_t urgent_days, bool include_unavailable) {
  ViewQuery q;
  q.View = std::string(view);
  q.Model = model;
  // Zero and negative counts both become 3, so a window of today alone can't be asked for here.
  q.UrgentDays = urgent_days < 1 ? 3 : urgent_days;
  q.IncludeUnavailable = include_unavailable;
  return q;
}

bool ViewQuery::ViewRule(const store::Item& item) const {
  const std::string_view state = item.State;
  if (View == "next") return state == "NEXT";
  if (View == "inbox") return state == "INBOX";
  if (View == "agenda") {
    return IsOpen(state) && (!item.Deadline.empty() || !item.Scheduled.empty());
  }
  if (View == "quadrants") return IsOpen(state);
  // The state is tested first, which spares the tree lookup in projectKey for items that fail it.
  // Without a Model the key is empty, so the view holds nothing.
  if (View == "projects") {
    return (IsOpen(state) || (IncludeClosed && IsClosed(state))) &&
           !unfiledProject(projectKey(item));
  }
  // Unlike the views built on IsOpen, this lets through any state that is not proposed or closed,
  // even an unknown one.
  if (View == "outline") {
    return !IsProposed(state) && (IncludeClosed || !IsClosed(state));
  }
  // An unknown view name holds no items.
  return false;
}

bool ViewQuery::Eligible(const store::Item& item) const {
  if (!ViewRule(item)) return false;
  // Availability is asked only of items that aren't closed. Without a Model those items fail
  // unless IncludeUnavailable is set.
  if (IsClosed(item.State) || IncludeUnavailable) return true;
  return Model != nullptr && Model->AvailabilityFor(item).Available();
}

// One shared context is enough. Once a filter is set, an item without contexts never matches.
bool ViewQuery::ContextMatch(const store::Item& item) const {
  if (Contexts.empty()) return true;
  for (const std::string& c : item.Contexts) {
    if (std::find(Contexts.begin(), Contexts.end(), c) != Contexts.end()) {
      return true;
    }
  }
  return false;
}

bool ViewQuery::Matching(const store::Item& item) const {
  return Eligible(item) && ContextMatch(item);
}

ItemRefs ViewQuery::Select(const ItemRefs& items) const {
  ItemRefs out;
  for (const store::Item* item : items) {
    if (Matching(*item)) out.push_back(item);
  }
  return out;
}

std::string ViewQuery::projectKey(const store::Item& item) const {
  if (Model == nullptr) return "";
  const Node* node = Model->NodeFor(item);
  if (node == nullptr) return "";
  const Node* owner = Model->ReviewOwner(node);
  if (owner == nullptr) return "";
  // An owner of the inbox kind gets the fixed key "Inbox" in place of its own id, which is what
  // unfiledProject and orderGroups compare against.
  if (Model->kindOfID(owner->ID) == outline::kInbox) return "Inbox";
  return std::string(owner->ID);
}

std::string ViewQuery::intakeGroupKey(const store::Item& item) const {
  std::string key = projectKey(item);
  return unfiledProject(key) ? "Inbox" : key;
}

std::vector<std::string> ViewQuery::GroupKeys(const store::Item& item) const {
  if (View == "next") {
    if (item.Contexts.empty()) return {"(no context)"};
    // An item with two contexts yields two keys and so appears in two groups.
    return item.Contexts;
  }
  if (View == "inbox") return {intakeGroupKey(item)};
  if (View == "projects") return {projectKey(item)};
  if (View == "quadrants") {
    if (Model == nullptr) return {std::string(Quadrant({}, UrgentDays, item))};
    return {std::string(Model->QuadrantOf(UrgentDays, item))};
  }
  return {""};
}

std::string ViewQuery::GroupLabel(std::string_view key) const {
  if ((View == "inbox" || View == "projects") && Model != nullptr) {
    // The key is looked up as a section id; one that finds no section serves as its own label.
    if (const record::Record* section = Model->liveSection(key)) {
      return section->String("title");
    }
  }
  return std::string(key);
}

double ViewQuery::TemporalSortKey(const store::Item& item) const {
  return Model == nullptr ? kNoDate : Model->TemporalSortKey(item);
}

SortKey ViewQuery::sortKeyOf(const store::Item& item) const {
  // The constant first field leaves priority alone to decide, and ties keep their incoming order
  // because the sorts are stable.
  if (View == "next") return {0, PriorityKey(item), ""};
  if (View == "agenda") return {TemporalSortKey(item), PriorityKey(item), ""};
  if (View == "projects") {
    return {TemporalSortKey(item), PriorityKey(item), item.Title};
  }
  return {static_cast<double>(item.Line), "", ""};
}

ItemRefs ViewQuery::Sort(const ItemRefs& items) const {
  // Keys are worked out once per item, not once per comparison: a dated key
  // reads time zones.
  std::vector<std::pair<SortKey, const store::Item*>> keyed(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    keyed[i] = {sortKeyOf(*items[i]), items[i]};
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) {
                     return lessSortKey(a.first, b.first);
                   });
  ItemRefs out;
  out.reserve(keyed.size());
  for (const auto& [key, item] : keyed) out.push_back(item);
  return out;
}

std::vector<const Node*> ViewQuery::SelectNodes(
    const std::vector<const Node*>& nodes) const {
  std::vector<const Node*> out;
  for (const Node* node : nodes) {
    if (node->Item != nullptr && Matching(*node->Item)) out.push_back(node);
  }
  return out;
}

std::vector<const Node*> ViewQuery::SortNodes(
    const std::vector<const Node*>& nodes) const {
  std::vector<std::pair<SortKey, const Node*>> keyed;
  keyed.reserve(nodes.size());
  for (const Node* node : nodes) {
    // A section gets the default key. In the next view it therefore precedes every task, as its
    // empty priority sorts before any PriorityKey.
    keyed.emplace_back(node->Item ? sortKeyOf(*node->Item) : SortKey{}, node);
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) {
                     return lessSortKey(a.first, b.first);
                   });
  std::vector<const Node*> out;
  out.reserve(keyed.size());
  for (const auto& [key, node] : keyed) out.push_back(node);
  return out;
}

std::map<std::string, ItemRefs> ViewQuery::grouped(
    const ItemRefs& items) const {
  std::map<std::string, ItemRefs> groups;
  for (const store::Item* item : items) {
    for (std::string& key : GroupKeys(*item)) {
      // Moving the key is fine because GroupKeys returns a fresh vector for each item.
      groups[std::move(key)].push_back(item);
    }
  }
  std::vector<ItemRefs*> lists;
  lists.reserve(groups.size());
  // A std::map keeps its values in place, so these pointers hold while the lists are replaced.
  for (auto& [key, members] : groups) lists.push_back(&members);
  for (size_t g = 0; g < lists.size(); ++g) {
    *lists[g] = Sort(*lists[g]);
  }
  return groups;
}

std::map<std::string, ItemRefs> ViewQuery::GroupedNodes(
    const std::vector<const Node*>& nodes) const {
  ItemRefs items;
  for (const Node* node : SelectNodes(nodes)) items.push_back(node->Item);
  return grouped(items);
}

std::map<std::string, ItemRefs> ViewQuery::GroupItems(
    const ItemRefs& items) const {
  return grouped(Select(items));
}

std::vector<Group> ViewQuery::SortedGroups(
    const std::map<std::string, ItemRefs>& groups) const {
  std::vector<Group> out;
  out.reserve(groups.size());
  for (const auto& [key, items] : groups) {
    // The items keep the order they have in the map; only the groups are ordered here.
    out.push_back(Group{key, GroupLabel(key), items});
  }
  return orderGroups(out);
}

std::vector<Group> ViewQuery::GroupItemsInOrder(const ItemRefs& items) const {
  std::vector<Group> groups;
  // Maps a key to its index in groups; an index stays right when the vector reallocates, where a
  // pointer would not.
  absl::flat_hash_map<std::string, size_t> at;
  for (const store::Item* item : items) {
    for (std::string& key : GroupKeys(*item)) {
      // The key is copied, not moved, since a new group still needs it on the next line. The first
      // key gets index 0, the next new one 1.
      auto [it, added] = at.try_emplace(key, groups.size());
      if (added) groups.push_back(Group{key, GroupLabel(key), {}});
      groups[it->second].Items.push_back(item);
    }
  }
  return orderGroups(groups);
}

std::vector<Group> ViewQuery::orderGroups(
    const std::vector<Group>& groups) const {
  std::vector<Group> out = groups;
  if (View != "inbox" && View != "projects") {
    std::stable_sort(
        out.begin(), out.end(),
        [](const Group& g, const Group& h) { return g.Key < h.Key; });
    return out;
  }
  const absl::flat_hash_map<std::string, int64_t>* ranks =
      View == "inbox" && Model != nullptr
          ? &Model->projectRanks(IncludeUnavailable)
          : nullptr;
  // Small records are sorted in place of whole groups. At points back into out, so out must not
  // change until the sort is done.
  struct Keyed {
    bool Inbox;
    std::optional<int64_t> Rank;
    double Earliest;
    size_t At;
  };
  std::vector<Keyed> keys(out.size());
  // The earliest dates read time zones for every item: once per group.
  for (size_t i = 0; i < out.size(); ++i) {
    Keyed k{out[i].Key == "Inbox", std::nullopt, kNoDate, i};
    if (ranks != nullptr) {
      if (auto r = ranks->find(out[i].Key); r != ranks->end())
        k.Rank = r->second;
    }
    for (const store::Item* item : out[i].Items) {
      // A group with no dated item stays at infinity and falls behind the dated ones.
      k.Earliest = std::min(k.Earliest, TemporalSortKey(*item));
    }
    keys[i] = k;
  }
  std::stable_sort(keys.begin(), keys.end(),
                   [&](const Keyed& g, const Keyed& h) {
                     // True only when h is the Inbox group, which puts Inbox last whatever its
                     // rank or dates.
                     if (g.Inbox != h.Inbox) return h.Inbox;
                     if (g.Rank.has_value() != h.Rank.has_value())
                       return g.Rank.has_value();
                     // Both ranks are present or both absent by now, so testing one is enough.
                     // Ranks 2 and 5 put the first group ahead even if the second has an earlier
                     // date.
                     if (g.Rank && *g.Rank != *h.Rank) return *g.Rank < *h.Rank;
                     if (g.Earliest != h.Earliest)
                       return g.Earliest < h.Earliest;
                     const Group& a = out[g.At];
                     const Group& b = out[h.At];
                     if (a.Label != b.Label) return a.Label < b.Label;
                     return a.Key < b.Key;
                   });
  std::vector<Group> sorted;
  sorted.reserve(out.size());
  // Each At occurs once, so no group is moved from twice.
  for (const Keyed& k : keys) sorted.push_back(std::move(out[k.At]));
  return sorted;
}

}  // namespace zorvil::taskquery

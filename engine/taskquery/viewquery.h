// The engine behind every computed view: which items a view holds, how it
// sorts them, under which keys they gather and in which order the groups
// come.
#ifndef ZORVIL_TASKQUERY_VIEWQUERY_H_
#define ZORVIL_TASKQUERY_VIEWQUERY_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "store/snapshot.h"
#include "taskquery/queries.h"
#include "taskquery/tree.h"
#include "temporal/date.h"

namespace zorvil::taskquery {

// Whether the item is in the state class.
bool IsOpen(std::string_view state);
bool IsClosed(std::string_view state);
inline bool IsProposed(std::string_view state) { return state == "PROPOSED"; }

// The tags make the item urgent, or its deadline is at most `days` ahead.
bool Urgent(const temporal::Date& today, int64_t days, const store::Item& item);
// "Q1" to "Q4" by importance and urgency.
std::string_view Quadrant(const temporal::Date& today, int64_t days,
                          const store::Item& item);

struct Group {
  std::string Key;
  std::string Label;
  ItemRefs Items;
};

struct SortKey {
  double Primary = 0;
  std::string Priority;
  std::string Title;
};
bool lessSortKey(const SortKey& a, const SortKey& b);
// The key is empty or "Inbox".
bool unfiledProject(std::string_view key);

struct ViewQuery {
  std::string View;
  Queries* Model = nullptr;  // may be null where a rule needs none
  int64_t UrgentDays = 3;
  bool IncludeUnavailable = false;
  std::vector<std::string> Contexts;  // empty: no filter
  bool IncludeClosed = false;

  bool ViewRule(const store::Item& item) const;
  bool Eligible(const store::Item& item) const;
  bool Matching(const store::Item& item) const;
  bool ContextMatch(const store::Item& item) const;
  ItemRefs Select(const ItemRefs& items) const;
  std::vector<std::string> GroupKeys(const store::Item& item) const;
  std::string GroupLabel(std::string_view key) const;
  SortKey sortKeyOf(const store::Item& item) const;
  // Nanoseconds since the epoch; +infinity without a usable date.
  double TemporalSortKey(const store::Item& item) const;
  ItemRefs Sort(const ItemRefs& items) const;
  std::vector<const Node*> SelectNodes(
      const std::vector<const Node*>& nodes) const;
  std::vector<const Node*> SortNodes(
      const std::vector<const Node*>& nodes) const;
  // Group key to its sorted items.
  std::map<std::string, ItemRefs> GroupedNodes(
      const std::vector<const Node*>& nodes) const;
  std::map<std::string, ItemRefs> GroupItems(const ItemRefs& items) const;
  std::vector<Group> SortedGroups(
      const std::map<std::string, ItemRefs>& groups) const;
  // Every item, groups made in order of first appearance, then ordered.
  std::vector<Group> GroupItemsInOrder(const ItemRefs& items) const;
  std::vector<Group> orderGroups(const std::vector<Group>& groups) const;
  std::string projectKey(const store::Item& item) const;
  std::string intakeGroupKey(const store::Item& item) const;

 private:
  std::map<std::string, ItemRefs> grouped(const ItemRefs& items) const;
};

// Urgent days 3 when the count is below 1, no context filter, closed items
// left out.
ViewQuery NewViewQuery(std::string_view view, Queries* model,
                       int64_t urgent_days, bool include_unavailable);

}  // namespace zorvil::taskquery

#endif  // ZORVIL_TASKQUERY_VIEWQUERY_H_

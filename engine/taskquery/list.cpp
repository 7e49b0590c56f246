// The task list: the items of a scope that a filter selects, in list order.
#include <algorithm>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

#include "json/text.h"
#include "query/downcase.h"
#include "recur/rule.h"
#include "taskquery/delegation.h"
#include "taskquery/queries.h"

namespace zorvil::taskquery {
namespace {

// The match is exact and case-sensitive, so a wanted "home" finds neither "Home" nor "@home".
bool contains(const std::vector<std::string>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// An item without a priority ranks as "Z", so after "A", "B" and "C". The view points into the
// item and is good only while the item lives.
std::string_view priorityKey(const store::Item& item) {
  return item.Priority.empty() ? std::string_view("Z")
                               : std::string_view(item.Priority);
}

}  // namespace

// Collects pointers into the snapshot's own item lists, live items before archived ones, so the
// result must not outlive the snapshot.
ItemRefs Queries::List(const query::Filter& filter) {
  const std::vector<std::string_view> states = filter.States();
  ItemRefs out;
  if (states.empty()) return out;
  const std::string& scope = filter.Scope();
  const temporal::Date today = Today();
  // One memo serves both scans. What it remembers holds for this filter's project alone, so it is
  // made anew for each call.
  ClimbMemo in_project;
  auto scan = [&](const std::vector<store::Item>& items) {
    for (const store::Item& item : items) {
      if (matches(filter, states, today, item, in_project)) {
        out.push_back(&item);
      }
    }
  };
  if (scope != "archived") scan(snapshot_->items());
  if (filter.IncludeArchive()) scan(snapshot_->archive_items());

  if (filter.AgentReadyOnly() || scope == "proposed") {
    out = RankByPriorityThenDue(out);
  }
  if (scope == "rejected") {
    // Latest rejection first; on one date the live copy first.
    std::stable_sort(out.begin(), out.end(),
                     [](const store::Item* a, const store::Item* b) {
                       // Dates are compared as text, which for year-month-day strings is also date
                       // order: "2024-05-09" comes before "2024-05-03".
                       if (a->Rejected != b->Rejected) {
                         return a->Rejected > b->Rejected;
                       }
                       // Two copies from the same file compare false both ways, so the stable sort
                       // leaves them in scan order.
                       return a->Source != store::kSourceArchive &&
                              b->Source == store::kSourceArchive;
                     });
  }
  return out;
}

// An item must pass every test the filter asks for; the first that fails ends the call. Text comes
// last, because it may have to read the whole body.
bool Queries::matches(const query::Filter& filter,
                      const std::vector<std::string_view>& states,
                      const temporal::Date& today, const store::Item& item,
                      ClimbMemo& in_project) {
  if (std::find(states.begin(), states.end(), item.State) == states.end()) {
    return false;
  }
  if (const std::string& project = filter.Project();
      !project.empty() &&
      climb(
          item, [&](std::string_view id) { return id == project; },
          &in_project) != Climb::kAccepted) {
    return false;
  }
  if (filter.RejectedOnly()) {
    const std::optional<temporal::Date> rejected =
        temporal::ParseDate(item.Rejected);
    // A rejection dated after today passes, as does one up to 30 days old. On 2024-05-10,
    // 2024-04-10 is 30 days back and stays; 2024-04-09 is 31 and goes.
    if (!rejected || !(today.Before(*rejected) || today.Sub(*rejected) < 31)) {
      return false;
    }
  }

  const bool open = filter.Scope() == "open";
  // Only one branch applies: someday goes before unavailable, and unavailable before deferred.
  // With none of them set, the open scope alone drops unavailable items.
  if (filter.SomedayOnly()) {
    if (!Deferred(item)) return false;
    if (filter.UnavailableOnly() && AvailabilityFor(item).Available()) {
      return false;
    }
  } else if (filter.UnavailableOnly()) {
    if (AvailabilityFor(item).Available()) return false;
  } else if (filter.DeferredOnly()) {
    // In the open scope this means unavailable for whatever reason; in other scopes the item
    // itself must count as deferred.
    if (open ? AvailabilityFor(item).Available() : !Deferred(item)) {
      return false;
    }
  } else if (open && !AvailabilityFor(item).Available()) {
    return false;
  }

  if (filter.RecurringOnly() &&
      (item.Recur.empty() || !recur::Cookie(item.Recur))) {
    return false;
  }
  if (!filter.Priority().empty() && item.Priority != filter.Priority()) {
    return false;
  }
  // Every wanted label must be found, but contexts and tags are interchangeable: either list of
  // the item may supply it.
  for (const std::vector<std::string>* wanted :
       {&filter.Contexts(), &filter.Tags()}) {
    for (const std::string& label : *wanted) {
      if (!contains(item.Contexts, label) && !contains(item.Tags, label)) {
        return false;
      }
    }
  }

  if (filter.DelegatedOnly() &&
      !internal::ReadDelegation(item.Delegation).Object) {
    return false;
  }
  if (filter.AgentReadyOnly()) {
    if (!AgentReady(item)) return false;
    const std::string& agent = filter.Agent();
    if (!agent.empty()) {
      const std::optional<std::string> named =
          internal::ReadDelegation(item.Delegation).Agent;
      // The pool takes only items that name no agent; a particular agent takes only those that
      // name it, in whatever letter case.
      if (agent == query::kPoolAgent) {
        if (named && !named->empty()) return false;
      } else if (!named || !json::EqualFold(*named, agent)) {
        return false;
      }
    }
  }

  // Only the title and body are lowered here, so the filter's text must already be in lower case.
  const std::string& text = filter.TextQuery();
  if (text.empty()) return true;
  if (query::Downcase(item.Title).find(text) != std::string::npos) return true;
  if (!filter.BodySearch()) return false;
  std::string body;
  // Lines are joined with nothing between them: "buy" and "milk" on two lines match "buymilk", not
  // "buy milk".
  for (const std::string& line : Body(item)) body += line;
  return query::Downcase(body).find(text) != std::string::npos;
}

// Gives the same order as RankByPriorityThenDue for one pair; tied items are before each other in
// neither direction.
bool Queries::PriorityThenDueBefore(const store::Item& a,
                                    const store::Item& b) const {
  const std::string_view pa = priorityKey(a);
  const std::string_view pb = priorityKey(b);
  if (pa != pb) return pa < pb;
  return agendaSortKey(a) < agendaSortKey(b);
}

ItemRefs Queries::RankByPriorityThenDue(const ItemRefs& items) const {
  // Each item's key once, not once per comparison.
  std::vector<absl::Time> keys;
  keys.reserve(items.size());
  for (const store::Item* item : items) keys.push_back(agendaSortKey(*item));
  std::vector<size_t> order(items.size());
  std::iota(order.begin(), order.end(), 0);
  // Sorting positions keeps each key paired with its item and the input unchanged. Ties stay in
  // input order.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const std::string_view pa = priorityKey(*items[a]);
    const std::string_view pb = priorityKey(*items[b]);
    if (pa != pb) return pa < pb;
    return keys[a] < keys[b];
  });
  ItemRefs out;
  out.reserve(items.size());
  for (size_t i : order) out.push_back(items[i]);
  return out;
}

}  // namespace zorvil::taskquery

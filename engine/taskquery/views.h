// What the computed views, the outline and the section list answer: plain
// values over the items and records of one read model.
#ifndef ZORVIL_TASKQUERY_VIEWS_H_
#define ZORVIL_TASKQUERY_VIEWS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/time/time.h"
#include "store/snapshot.h"
#include "temporal/date.h"

namespace zorvil::taskquery {

// Items of the snapshot, which lives as long as the Queries that hands
// them out.
using ItemRefs = std::vector<const store::Item*>;

struct ViewGroup {
  std::string Block;  // "" except "approvals" or "inbox" in the inbox view
  std::string Key;
  std::string Label;
  ItemRefs Items;
};

struct NamedViewResult {
  std::string Name;
  ItemRefs Items;
  std::vector<ViewGroup> Groups;
};

// Agenda buckets and quadrants, keys and labels in display order.
inline constexpr std::string_view kAgendaBuckets[4][2] = {
    {"overdue", "Overdue"},
    {"today", "Today"},
    {"tomorrow", "Tomorrow"},
    {"later", "Later"}};
inline constexpr std::string_view kQuadrants[4][2] = {
    {"Q1", "Q1 \u00b7 Important + Urgent  (do now)"},
    {"Q2", "Q2 \u00b7 Important, Not Urgent  (schedule)"},
    {"Q3", "Q3 \u00b7 Urgent, Not Important  (delegate)"},
    {"Q4", "Q4 \u00b7 Neither  (eliminate)"}};

// One live section as read from its record.
struct SectionInfo {
  std::string ID;
  std::string Title;
  std::string ParentID;
  std::string Kind;
  std::string Body;
  bool HasBody = false;
  std::string State;
  std::string Closed;
  bool HasClosed = false;
};

// Tasks below a section; proposals count nowhere.
struct OutlineCounts {
  int64_t Shown = 0;         // listed by the outline
  int64_t Open = 0;          // INBOX, TODO, NEXT, WAITING
  int64_t Closed = 0;        // DONE, CANCELLED
  int64_t HiddenClosed = 0;  // closed sections and tasks left out
};

// One line of the outline.
struct OutlineNode {
  std::string Kind;  // "task" or "section"
  std::string ID;
  std::string ParentID;  // the nearest listed ancestor's id
  int64_t Depth = 0;
  const store::Item* Item = nullptr;  // tasks only
  SectionInfo Section;                // sections only
  OutlineCounts Counts;               // sections only
};

// A date with a time of day as the API writes it.
struct APITime {
  std::string Local;     // "HH:MM" as stored
  std::string Timezone;  // as stored, possibly ""
  int Fold = 0;
  std::string EffectiveTimezone;  // the zone that resolved the time
  std::string Instant;            // "YYYY-MM-DDTHH:MM:SSZ"
};

// One project, area or list under review.
struct ProjectView {
  std::string ID;
  std::string Title;
  std::string ParentID;
  bool HasParentID = false;
  std::string Kind;  // "project", "area" or "list"
  int64_t Line = 0;
  int64_t OpenCount = 0;  // open tasks below it, not on hold
  int64_t NextCount = 0;  // of those, the NEXT ones
  temporal::Date NextDate;
  bool HasNextDate = false;
  APITime NextTime;
  bool HasNextTime = false;
  // The next dated task's boundary, in UTC; unset when it cannot be
  // worked out.
  absl::Time NextAt;
  bool HasNextAt = false;
  bool Stuck = false;
  std::string Body;
  bool HasBody = false;
  std::vector<std::string> TaskIDs;
  int64_t HeldCount = 0;
  std::string State;
  std::string Closed;
  bool HasClosed = false;

  bool Open() const { return !HasClosed; }
};

// Review order: projects first, open before closed, dated before undated,
// earlier dates first, then titles; stable.
std::vector<ProjectView> sortProjects(std::vector<ProjectView> views);

// One of the eight built-in list titles, after trimming and lower-casing.
bool ReservedListTitle(std::string_view title);

}  // namespace zorvil::taskquery

#endif  // ZORVIL_TASKQUERY_VIEWS_H_

// Field by field merge of one record that both sides have and that differs
// between them.
#include <algorithm>
#include <array>

#include "absl/container/flat_hash_set.h"
#include "merge/internal.h"
#include "updatestamp/updatestamp.h"

namespace zorvil::merge::internal {
namespace {

// The fields with a rule of their own, skipped by the scalar rule.
const absl::flat_hash_set<std::string_view>& specialFields() {
  // Built on first use and never destroyed, so it stays valid while the program exits. A field
  // listed here reaches the result only through its own step in mergeRecord; without one it would
  // be dropped, as the result starts empty.
  static const auto* const kSet = new absl::flat_hash_set<std::string_view>{
      "line",      "updated",        "state",     "closed",       "rejected",
      "tags",      "body",           "checklist", "ranks",        "delegation",
      "scheduled", "scheduled_time", "deadline",  "deadline_time"};
  return *kSet;
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 2>
    kTemporalPairs = {
        {{"scheduled", "scheduled_time"}, {"deadline", "deadline_time"}}};

bool closedState(std::string_view s) { return s == "DONE" || s == "CANCELLED"; }

void addOnce(std::vector<std::string>& list, std::string_view field) {
  list.emplace_back(field);
}

// A record that cannot be dumped gives "", which sorts lowest and so loses the tie in lwwSide to
// one that can.
std::string dumpFor(const entry& e) {
  auto line = record::DumpRecord(e);
  return line.ok() ? *std::move(line) : std::string();
}

std::string stampValue(std::string_view stamp) {
  if (stamp.empty()) return {};
  return record::RawString(stamp);
}

bool samePair(std::string_view da, std::string_view ta, std::string_view db,
              std::string_view tb) {
  return sameValue(da, db) && sameValue(ta, tb);
}

// Date and time are chosen as one value, so the date of one side is never joined to the time of
// the other. If ours moves the day and theirs moves only the hour, that is a conflict, logged
// under the date field, and one side's pair is taken whole.
void mergeTemporalPair(entry& result, std::string_view date,
                       std::string_view time, const entry* base,
                       const entry& ours, const entry& theirs, Event& event) {
  const std::string_view od = value(&ours, date), ot = value(&ours, time);
  const std::string_view td = value(&theirs, date), tt = value(&theirs, time);
  const std::string_view bd = value(base, date), bt = value(base, time);
  bool takeOurs;
  if (samePair(od, ot, td, tt)) {
    takeOurs = true;
  } else if (samePair(od, ot, bd, bt)) {
    takeOurs = false;
  } else if (samePair(td, tt, bd, bt)) {
    takeOurs = true;
  } else {
    addOnce(event.Conflicts, date);
    takeOurs = lwwSide(ours, theirs, event, date) == 1;
  }
  assign(result, date, takeOurs ? od : td);
  assign(result, time, takeOurs ? ot : tt);
}

// A lone string counts as a list of one tag. A single element that is not a string makes the whole
// list count as empty.
std::vector<std::string> tagList(std::string_view raw) {
  if (nilValue(raw)) return {};
  if (auto s = decodeString(raw)) return {*std::move(s)};
  auto decoded = json::Decode(raw);
  if (!decoded.ok() || decoded->Kind != json::ValueKind::kList) return {};
  std::vector<std::string> out;
  for (auto& v : decoded->List) {
    if (v.Kind != json::ValueKind::kString) return {};
    out.push_back(std::move(v.Text));
  }
  return out;
}

std::string mergeBody(std::string_view b, std::string_view o,
                      std::string_view t, const entry& ours,
                      const entry& theirs, Event& event) {
  if (sameValue(o, t) || sameValue(t, b)) return std::string(o);
  if (sameValue(o, b)) return std::string(t);
  auto os = decodeString(o);
  auto ts = decodeString(t);
  if (os && ts) {
    // When one text begins with the other, the longer one already holds both, so it is taken
    // without a conflict: "one\ntwo" against "one\ntwo\nthree" gives the latter. The base plays no
    // part in this test.
    if (ts->starts_with(*os)) return std::string(t);
    if (os->starts_with(*ts)) return std::string(o);
  }
  addOnce(event.Conflicts, "body");
  return std::string(lwwSide(ours, theirs, event, "body") == 1 ? o : t);
}

// The merged state and the side it came from: 0 both, 1 ours, 2 theirs.
std::pair<std::string_view, int> resolveState(
    std::string_view b, std::string_view o, std::string_view t,
    const entry& ours, const entry& theirs, Event& event) {
  if (sameValue(o, t)) return {o, 0};
  if (sameValue(o, b)) return {t, 2};
  if (sameValue(t, b)) return {o, 1};
  addOnce(event.Conflicts, "state");
  const bool oc = closedState(str(&ours, "state"));
  const bool tc = closedState(str(&theirs, "state"));
  // A closed state beats an open one whatever the stamps say: DONE in ours holds against a later
  // NEXT in theirs. Stamps decide only between two closed or two open states.
  if (oc != tc) return oc ? std::pair{o, 1} : std::pair{t, 2};
  return lwwSide(ours, theirs, event, "state") == 1 ? std::pair{o, 1}
                                                    : std::pair{t, 2};
}

void mergeState(entry& result, const entry* base, const entry& ours,
                const entry& theirs, Event& event) {
  auto [state, side] =
      resolveState(value(base, "state"), value(&ours, "state"),
                   value(&theirs, "state"), ours, theirs, event);
  assign(result, "state", state);
  const std::string merged = str(&result, "state");
  for (std::string_view field : {"closed", "rejected"}) {
    std::string v;
    // The closing fields follow the side that gave the state, so a date from one side never lands
    // on the state of the other. They are merged on their own only when both sides have the same
    // state.
    if (side == 1) {
      v = value(&ours, field);
    } else if (side == 2) {
      v = value(&theirs, field);
    } else {
      v = mergeScalar(field, value(base, field), value(&ours, field), ours,
                      value(&theirs, field), theirs, event);
    }
    // Fields that do not fit the merged state are removed: NEXT keeps neither, DONE can keep
    // "closed", and CANCELLED can keep both.
    const bool keep =
        field == "closed" ? closedState(merged) : merged == "CANCELLED";
    if (keep) {
      assign(result, field, v);
    } else {
      result.Delete(field);
    }
  }
}

}  // namespace

// The later "updated" stamp wins. With no stamp on either side ours is taken and the field is
// marked as low confidence, since nothing supports the choice. Other ties go to the record whose
// dumped text sorts higher, which does not depend on which side is called ours.
int lwwSide(const entry& ours, const entry& theirs, Event& event,
            std::string_view field) {
  const int c =
      updatestamp::Compare(str(&ours, "updated"), str(&theirs, "updated"));
  if (c > 0) return 1;
  if (c < 0) return 2;
  if (nilValue(value(&ours, "updated")) &&
      nilValue(value(&theirs, "updated"))) {
    event.LowConfidence.emplace_back(field);
    return 1;
  }
  return dumpFor(ours) < dumpFor(theirs) ? 2 : 1;
}

// A side that left the base value alone yields to the other, and this holds for removals too: with
// "V" in base and ours and nothing in theirs, the answer is empty and assign then drops the key.
// Only two different changes reach lwwSide and are logged.
std::string mergeScalar(std::string_view field, std::string_view b,
                        std::string_view o, const entry& ours,
                        std::string_view t, const entry& theirs, Event& event) {
  if (sameValue(o, t) || sameValue(t, b)) return std::string(o);
  if (sameValue(o, b)) return std::string(t);
  addOnce(event.Conflicts, field);
  return std::string(lwwSide(ours, theirs, event, field) == 1 ? o : t);
}

// A tag goes only when both sides dropped it; one side's removal does not hold against the other
// still having it. Base tags come first in base order, then the new ones sorted: base z, a with
// ours z and theirs a, m, c gives z, a, c, m.
std::string mergeTags(std::string_view b, std::string_view o,
                      std::string_view t) {
  std::vector<std::string> joined;
  absl::flat_hash_set<std::string> seen;
  for (auto* side : {&o, &t}) {
    for (auto& tag : tagList(*side)) {
      if (seen.insert(tag).second) joined.push_back(std::move(tag));
    }
  }
  std::vector<std::string> out;
  absl::flat_hash_set<std::string> taken;
  for (auto& tag : tagList(b)) {
    if (seen.contains(tag) && taken.insert(tag).second) out.push_back(tag);
  }
  std::vector<std::string> rest;
  for (auto& tag : joined) {
    if (!taken.contains(tag)) rest.push_back(tag);
  }
  // Sorting makes the place of new tags independent of which side brought them.
  std::sort(rest.begin(), rest.end());
  for (auto& tag : rest) out.push_back(std::move(tag));
  if (out.empty()) return {};
  return record::RawStrings(out);
}

entry mergeRecord(std::string_view id, const entry* base, const entry& ours,
                  const entry& theirs, std::vector<Event>& events,
                  std::string_view decision) {
  Event event;
  event.ID = std::string(id);
  event.Decision = std::string(decision);
  entry result;

  // Each key is listed once, those of ours first, then what theirs and the base add, and the plain
  // fields enter the result in that order.
  std::vector<std::string_view> keys;
  absl::flat_hash_set<std::string_view> listed;
  for (const entry* side : {&ours, &theirs, base}) {
    if (side == nullptr) continue;
    for (const auto& f : side->Fields) {
      if (listed.insert(f.Key).second) keys.push_back(f.Key);
    }
  }
  const auto& special = specialFields();
  for (std::string_view key : keys) {
    if (special.contains(key)) continue;
    assign(result, key,
           mergeScalar(key, value(base, key), value(&ours, key), ours,
                       value(&theirs, key), theirs, event));
  }
  for (const auto& [date, time] : kTemporalPairs) {
    if (listed.contains(date) || listed.contains(time)) {
      mergeTemporalPair(result, date, time, base, ours, theirs, event);
    }
  }
  if (listed.contains("tags")) {
    assign(result, "tags",
           mergeTags(value(base, "tags"), value(&ours, "tags"),
                     value(&theirs, "tags")));
  }
  if (listed.contains("body")) {
    assign(result, "body",
           mergeBody(value(base, "body"), value(&ours, "body"),
                     value(&theirs, "body"), ours, theirs, event));
  }
  if (listed.contains("checklist")) {
    // A side that rolled a recurring task on brings the checklist of the new round and wins whole.
    // Item by item, a tick that theirs made in the old round would pass into the new one wherever
    // ours still matches the base.
    const bool ro = rolled(base, &ours);
    const bool rt = rolled(base, &theirs);
    std::string v;
    if (ro && !rt) {
      v = value(&ours, "checklist");
    } else if (rt && !ro) {
      v = value(&theirs, "checklist");
    } else {
      v = mergeChecklist(value(base, "checklist"), value(&ours, "checklist"),
                         value(&theirs, "checklist"), ours, theirs, event);
    }
    assign(result, "checklist", v);
  }
  if (listed.contains("ranks")) {
    assign(result, "ranks",
           mergeRanks(value(base, "ranks"), value(&ours, "ranks"),
                      value(&theirs, "ranks"), ours, theirs, event));
  }
  if (listed.contains("delegation")) {
    mergeDelegation(result, base, ours, theirs, event);
  }
  if (listed.contains("state")) mergeState(result, base, ours, theirs, event);
  // A role survives unless both sides lack it. If the scalar rule let a removal win, the role that
  // is left is put back, ours being asked first.
  if (!result.Has("role")) {
    for (const entry* side : {&ours, &theirs}) {
      if (side->Has("role") && !nilValue(value(side, "role"))) {
        assign(result, "role", value(side, "role"));
        break;
      }
    }
  }
  // Has to follow the type, state and delegation steps, because it judges the merged values of all
  // three.
  settleDelegationState(result, event);
  const std::string ou = str(&ours, "updated");
  const std::string tu = str(&theirs, "updated");
  // The result carries the later stamp even where its fields come from both sides; on a tie ours
  // is used, and with no stamp at all the key is left out.
  assign(result, "updated",
         stampValue(updatestamp::Compare(ou, tu) < 0 ? tu : ou));
  events.push_back(std::move(event));
  return result;
}

}  // namespace zorvil::merge::internal

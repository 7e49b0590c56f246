/*
 * Finds the first problem among tasks that form a chain, follow a flow, wait on a weather hold or
 * keep a flow origin. The records that carry such fields go by index to internal::chainProblem or
 * internal::flowProblem, where stepProblem and taskFlowProblem judge one record together with the
 * record after it; chains are then also walked along their links. InsertionProblem and
 * ReplacementProblem answer for a planned change to records that already pass: they judge one
 * record when nothing else can change, and otherwise build the whole plan. Both look at flows
 * before chains, so the short and the full route report the same entry.
 */
#include "record/chain.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "check/check.h"
#include "check/internal.h"
#include "record/flow.h"
#include "record/schema.h"

namespace zorvil::check {
namespace {

// The bound is itself allowed: a delay of 3652058 passes stepProblem and 3652059 does not.
constexpr int64_t kMaxDelayDays = 3652058;

// Presence alone counts, whatever the value: a task with "closed":null carries `closed` and breaks
// the rules that forbid it.
bool carriesAny(const record::Record& r,
                std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    if (r.Has(key)) return true;
  }
  return false;
}

bool hasTag(const record::Record& r, std::string_view tag) {
  const std::optional<std::string_view> raw = r.Get("tags");
  if (!raw) return false;
  for (const std::string& t : record::DecodeStrings(*raw)) {
    if (t == tag) return true;
  }
  return false;
}

bool openTask(const record::Record& r) {
  return r.String("type") == "task" && record::IsOpenState(r.String("state"));
}

// The records that carry any of `keys`, in file order; a large file is
// looked through on several threads.
std::vector<size_t> carrying(const std::vector<record::Record>& records,
                             std::initializer_list<std::string_view> keys) {
  std::vector<char> carries(records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    carries[i] = carriesAny(records[i], keys);
  }
  // Indexes come out ascending, which is what makes the first problem reported the earliest in the
  // file.
  std::vector<size_t> out;
  for (size_t i = 0; i < records.size(); ++i) {
    if (carries[i]) out.push_back(i);
  }
  return out;
}

// In depth-first pre-order a record's first child is the next record.
bool hasSubtasks(const record::Record* next, std::string_view id) {
  return next != nullptr && next->String("parent") == id;
}

// The pointer refers into `records`, so it must not outlive a change to that vector; the last
// record has no next one and gives null.
const record::Record* nextOf(const std::vector<record::Record>& records,
                             size_t i) {
  return i + 1 < records.size() ? &records[i + 1] : nullptr;
}

// The entry takes the line the record itself carries, not its index, so a record moved into a plan
// is still reported under its own number.
std::optional<Entry> problem(const record::Record& r, std::string message) {
  return Entry{r.Line, std::move(message)};
}

// One chain step on its own, `next` the record after it; none when it
// passes.
std::optional<std::string> stepProblem(
    const record::Record& r, const record::Record* next,
    const std::optional<record::ChainLink>& link) {
  std::string id = r.String("id");
  // This test comes first because everything below reads through `link`.
  if (!link || link->DelayDays < 0 || link->DelayDays > kMaxDelayDays) {
    return "invalid chain delay or missing chain fields";
  }
  // Only the end of a non-repeating chain has no successor. As that step may not be active, a
  // valid chain has at least two steps: a current one and a waiting one.
  if (link->NextID.empty()) {
    if (link->Repeating || link->Active || link->DelayDays != 0) {
      return "only a waiting final step with no delay may omit its successor";
    }
  } else if (!record::IsRecordID(link->NextID) || link->NextID == id) {
    return "invalid chain link (expected another task id, a nonnegative day "
           "count and an active flag)";
  }
  if (!openTask(r) || carriesAny(r, {"closed", "rejected", "archived"})) {
    return "chain steps must be open tasks. Remove the chain before closing a "
           "step.";
  }
  if (hasSubtasks(next, id)) return "chain steps cannot have subtasks";
  if (carriesAny(r, {"recur", "lead", "lead_skip", "deadline", "deadline_time",
                     "delegation"})) {
    return "chain steps cannot have a deadline, repeat, lead time or "
           "delegation";
  }
  if (!link->Active && carriesAny(r, {"scheduled", "scheduled_time"})) {
    return "only the current step of a chain can be scheduled";
  }
  // Equality is the failure here: an active step tagged `defer` gives true == true, and a waiting
  // step without the tag gives false == false. The tag must be the opposite of Active.
  if (link->Active == hasTag(r, "defer")) {
    return "the chain controls which step is on hold";
  }
  return std::nullopt;
}

// One task with a follow-up flow, weather hold or origin, `next` the record
// after it; none when it passes.
std::optional<std::string> taskFlowProblem(const record::Record& r,
                                           const record::Record* next) {
  // The origin is judged before anything else, so a flow or a hold without one is reported as an
  // origin problem even when its other fields are wrong too.
  std::optional<record::FlowOrigin> origin = record::RecordFlowOrigin(r);
  if (!origin || !record::IsRecordID(origin->FlowID) ||
      r.String("type") != "task") {
    return "invalid follow-up origin";
  }
  bool has_flow = r.Has("flow");
  bool has_hold = r.Has("weather_hold");
  // An origin alone asks no more than this, so a task that keeps only its origin may be closed or
  // have subtasks.
  if (!has_flow && !has_hold) return std::nullopt;
  if (!openTask(r) || carriesAny(r, {"closed", "archived", "rejected"})) {
    return "resolve follow-ups or weather holds before closing this task";
  }
  if (carriesAny(r, {"chain", "recur"})) {
    return "follow-ups cannot also have a chain or recurrence";
  }
  if (hasSubtasks(next, r.String("id"))) {
    return "a task with follow-ups or a weather hold cannot have subtasks";
  }
  if (has_flow) {
    absl::StatusOr<record::Flow> flow =
        record::ParseFlow(r.Get("flow").value_or(""));
    // The parser's own message is handed on as the finding.
    if (!flow.ok()) return std::string(flow.status().message());
    if (flow->CurrentID != origin->StepID) {
      return "the follow-up cursor does not match this task";
    }
  }
  // A task with both a flow and a hold has to pass the flow rules above and these as well.
  if (has_hold && (!record::RecordWeatherHold(r) || !hasTag(r, "defer") ||
                   r.String("scheduled").empty())) {
    return "a weather hold needs a city, condition, scheduled date and hold "
           "marker";
  }
  return std::nullopt;
}

}  // namespace

std::optional<Entry> ChainProblem(const std::vector<record::Record>& records) {
  return internal::chainProblem(records, carrying(records, {"chain"}));
}

// These three keys are also what sets RecordFindings::Flow for the whole-file check, which passes
// its own index list to internal::flowProblem. The two selections must name the same keys or the
// checks would disagree.
std::optional<Entry> FlowProblem(const std::vector<record::Record>& records) {
  return internal::flowProblem(
      records, carrying(records, {"flow", "weather_hold", "flow_origin"}));
}

// Expects `before` to pass both rules already; the short route does not look at its other records
// again. `at` is the index the first added record will take, so before.size() appends.
std::optional<Entry> InsertionProblem(
    const std::vector<record::Record>& before, size_t at,
    const std::vector<record::Record>& added) {
  const auto carries_flow = [](const record::Record& r) {
    return carriesAny(r, {"flow", "weather_hold", "flow_origin"});
  };
  const bool plain =
      at <= before.size() &&
      std::none_of(added.begin(), added.end(), [&](const record::Record& r) {
        return r.Has("chain") || carries_flow(r);
      });
  if (!plain) {
    std::vector<record::Record> planned;
    planned.reserve(before.size() + added.size());
    // An `at` past the end counts as the end, so the iterators below stay within `before`.
    const size_t head = std::min(at, before.size());
    planned.insert(planned.end(), before.begin(),
                   before.begin() + static_cast<std::ptrdiff_t>(head));
    planned.insert(planned.end(), added.begin(), added.end());
    planned.insert(planned.end(),
                   before.begin() + static_cast<std::ptrdiff_t>(head),
                   before.end());
    std::optional<Entry> found = FlowProblem(planned);
    return found ? found : ChainProblem(planned);
  }
  // New records that carry none of the fields change the rules of one
  // record only: the one before them, which gains a next record. Every
  // other step and flow, and every link between steps, reads as it did.
  if (at == 0 || added.empty()) return std::nullopt;
  const record::Record& r = before[at - 1];
  // Only the first added record can be a first child of `r`; later ones do not matter to its
  // rules.
  const record::Record* next = &added.front();
  if (carries_flow(r)) {
    if (std::optional<std::string> message = taskFlowProblem(r, next)) {
      return problem(r, *std::move(message));
    }
  }
  if (r.Has("chain")) {
    if (std::optional<std::string> message =
            stepProblem(r, next, record::RecordChain(r))) {
      return problem(r, *std::move(message));
    }
  }
  return std::nullopt;
}

// Expects `before` to pass both rules already. A finding on the new record is reported under
// replaced.Line, so the caller sets that to the line being taken over.
std::optional<Entry> ReplacementProblem(
    const std::vector<record::Record>& before, size_t at,
    const record::Record& replaced) {
  // With these as they were, the steps, flows and links are the same ones
  // and every record but the replaced one has the same next record: only
  // its own rules can fail.
  constexpr std::string_view kRuling[] = {
      "id", "parent", "type", "chain", "flow", "weather_hold", "flow_origin"};
  // Every field with such a key counts, in order, not only the first.
  const auto ruling = [&kRuling](const record::Record& r) {
    // The pointers refer into r.Fields and are used only while both records stay unchanged.
    std::vector<const json::Field*> out;
    for (const json::Field& f : r.Fields) {
      if (std::find(std::begin(kRuling), std::end(kRuling), f.Key) !=
          std::end(kRuling)) {
        out.push_back(&f);
      }
    }
    return out;
  };
  bool same = at < before.size();
  if (same) {
    const std::vector<const json::Field*> was = ruling(before[at]);
    const std::vector<const json::Field*> now = ruling(replaced);
    // With both ends given, std::equal also compares the lengths, so a ruling field that was added
    // or dropped counts as a change. Fields in another order do too, which only costs the full
    // check.
    same = std::equal(was.begin(), was.end(), now.begin(), now.end(),
                      [](const json::Field* a, const json::Field* b) {
                        return a->Key == b->Key && a->Value == b->Value;
                      });
  }
  if (!same) {
    std::vector<record::Record> planned = before;
    // An `at` past the end replaces nothing, and `before` is checked as it stands.
    if (at < planned.size()) planned[at] = replaced;
    std::optional<Entry> found = FlowProblem(planned);
    return found ? found : ChainProblem(planned);
  }
  const record::Record* next = nextOf(before, at);
  // The rules still need to run, since they also read fields outside kRuling: a hold that loses
  // its `defer` tag fails here.
  if (carriesAny(replaced, {"flow", "weather_hold", "flow_origin"})) {
    if (std::optional<std::string> message = taskFlowProblem(replaced, next)) {
      return problem(replaced, *std::move(message));
    }
  }
  if (replaced.Has("chain")) {
    if (std::optional<std::string> message =
            stepProblem(replaced, next, record::RecordChain(replaced))) {
      return problem(replaced, *std::move(message));
    }
  }
  return std::nullopt;
}

namespace internal {

// Works in two passes: each step on its own while the links are gathered, then the links between
// them. `steps` holds indexes into `records`, and its order decides which problem is found first.
std::optional<Entry> chainProblem(const std::vector<record::Record>& records,
                                  const std::vector<size_t>& steps) {
  absl::flat_hash_map<std::string, record::ChainLink> links;
  for (size_t i : steps) {
    const record::Record& r = records[i];
    std::optional<record::ChainLink> link = record::RecordChain(r);
    if (std::optional<std::string> message =
            stepProblem(r, nextOf(records, i), link)) {
      return problem(r, *std::move(message));
    }
    // `link` has a value here, as stepProblem reports an empty one.
    links.insert_or_assign(r.String("id"), *link);
  }
  if (links.empty()) return std::nullopt;

  // Walk from every current step; a visited step ends a walk, so each step
  // is visited once over all walks.
  absl::flat_hash_set<std::string> visited;
  for (size_t i : steps) {
    const record::Record& r = records[i];
    std::string start = r.String("id");
    // The first pass stored an entry for each step's id, so `at` finds it.
    const record::ChainLink& head = links.at(start);
    if (!head.Active) continue;
    bool repeating = head.Repeating;
    std::string cur = start;
    while (!cur.empty() && !visited.contains(cur)) {
      auto it = links.find(cur);
      if (it == links.end())
        return problem(r, "chain points to a missing step");
      const record::ChainLink& step = it->second;
      // The walk's start sets the mode. A mismatch further on is reported at the start, not at the
      // step that differs.
      if (step.Repeating != repeating || (step.Active && cur != start)) {
        return problem(r, "a chain must have one mode and one current step");
      }
      visited.insert(cur);
      cur = step.NextID;
    }
    // A repeating walk must stop back at its start, any other at an empty successor. Repeating A
    // to B to C to B stops with `cur` at B, which is not A, and fails.
    if (repeating ? cur != start : !cur.empty()) {
      return problem(r, "chain steps cannot overlap or form a partial loop");
    }
  }
  // Only ids found in `links` enter `visited`, so equal sizes mean that the walks reached all
  // steps.
  if (visited.size() != links.size()) {
    for (size_t i : steps) {
      if (!visited.contains(records[i].String("id"))) {
        return problem(records[i],
                       "chain step cannot be reached from a current step");
      }
    }
  }
  return std::nullopt;
}

std::optional<Entry> flowProblem(const std::vector<record::Record>& records,
                                 const std::vector<size_t>& flows) {
  for (size_t i : flows) {
    if (std::optional<std::string> message =
            taskFlowProblem(records[i], nextOf(records, i))) {
      return problem(records[i], *std::move(message));
    }
  }
  return std::nullopt;
}

}  // namespace internal
}  // namespace zorvil::check

// Follow-up flows and weather holds as field operations on the records of
// one write.
#include "store/flow.h"

#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_cat.h"
#include "check/check.h"
#include "checklist/checklist.h"
#include "record/flow.h"
#include "record/record.h"
#include "store/chain.h"
#include "store/ids.h"
#include "store/known.h"
#include "store/outline.h"
#include "store/values.h"

namespace zorvil::store::internal {
namespace {

// Both limits are inclusive and apply to each step on its own: a checklist of 500 items passes and
// one of 501 is refused.
constexpr size_t kMaxChecklistItems = 500;
// Measured in bytes, not characters, so an item in multi-byte UTF-8 reaches the limit with fewer
// characters.
constexpr size_t kMaxChecklistItemBytes = 1000;
constexpr char kBeyondCalendar[] =
    "follow-up date exceeds the supported calendar";

// Why the flow may not be set as of `today`; "" when it may.
std::string flowLimitProblem(const record::Flow& flow,
                             const temporal::Date& today) {
  for (const record::FlowStep& step : flow.Steps) {
    if (step.Checklist.size() > kMaxChecklistItems) {
      return absl::StrCat("a checklist holds at most ", kMaxChecklistItems,
                          " items");
    }
    for (const std::string& item : step.Checklist) {
      if (item.size() > kMaxChecklistItemBytes) {
        return absl::StrCat("a checklist item is at most ",
                            kMaxChecklistItemBytes, " bytes");
      }
    }
  }
  // Runs once every checklist has passed, so a flow with both problems reports the checklist. The
  // edges of all steps are checked, not just those of the current one, each against `today` alone:
  // delays along a path are not added up.
  for (const record::FlowStep& step : flow.Steps) {
    for (const record::FlowEdge& edge : step.Next) {
      if (!delayWithinCalendar(today, edge.DelayDays)) return kBeyondCalendar;
    }
  }
  return "";
}

// The pointer leads into `flow` and lasts no longer than that object. Null when no step has the
// id.
const record::FlowStep* stepOf(const record::Flow& flow, std::string_view id) {
  for (const record::FlowStep& step : flow.Steps) {
    if (step.ID == id) return &step;
  }
  return nullptr;
}

}  // namespace

// Every check comes before the first write, so an invalid outcome leaves the record as it was. An
// existing flow_origin is not rewritten, because finishFlow counts the open tasks of a step by it.
PatchOutcome patchFlow(Records& records, size_t index, const PatchValue& value,
                       const PatchContext& context) {
  record::Record& task = records[index];
  const std::string id = task.String("id");
  const std::optional<record::FlowOrigin> origin =
      record::RecordFlowOrigin(task);
  if (value.IsNone()) {
    task.Delete("flow");
    // Only the task that started the flow loses its origin. A follow-up, whose FlowID is another
    // task's id, keeps it and goes on counting towards its step's MaxOpen while it is open.
    if (origin && origin->FlowID == id) task.Delete("flow_origin");
    return okOutcome(task);
  }
  absl::StatusOr<record::Flow> flow = record::ParseFlow(value.Text());
  if (!flow.ok()) return invalidOutcome(std::string(flow.status().message()));
  if (std::string problem = flowLimitProblem(*flow, context.Today);
      !problem.empty()) {
    return invalidOutcome(std::move(problem));
  }
  // A task with an origin stays at its step: with step_id "w", a flow whose current_id is "s" is
  // refused. Otherwise the two fields would name different steps.
  if (origin && origin->StepID != flow->CurrentID) {
    return invalidOutcome("keep the current step id when editing this task");
  }
  if (!origin) {
    task.Set("flow_origin", record::FlowOrigin{id, flow->CurrentID}.JSON());
  }
  task.Set("flow", flow->JSON());
  return okOutcome(task);
}

PatchOutcome releaseWeather(Records& records, size_t index) {
  record::Record& task = records[index];
  if (!record::RecordWeatherHold(task)) {
    return invalidOutcome("this task has no weather hold");
  }
  task.Delete("weather_hold");
  // Takes off the "defer" tag that finishFlow wrote along with the hold. The scheduled date stays.
  setHold(task, false);
  return okOutcome(task);
}

PatchOutcome finishFlow(Records& records, size_t index,
                        const PatchContext& context) {
  if (std::optional<check::Entry> problem = check::FlowProblem(records)) {
    return invalidOutcome(problem->Message);
  }
  absl::StatusOr<record::Flow> flow =
      record::ParseFlow(records[index].Get("flow").value_or(""));
  if (!flow.ok()) return invalidOutcome(std::string(flow.status().message()));
  // The whole-file rules give every task at a step a readable origin.
  const std::optional<record::FlowOrigin> origin =
      record::RecordFlowOrigin(records[index]);
  const std::string flow_id =
      origin ? origin->FlowID : records[index].String("id");
  if (context.Store == nullptr) {
    return invalidOutcome("follow-ups need the library they are created in");
  }

  // The parsed copy in `flow` still supplies the steps below. From here on `records` has been
  // changed, so a failed outcome no longer means untouched records.
  records[index].Delete("flow");
  PatchOutcome out = patchState(
      records, index, PatchValue::OfText(std::string(kDone)), context);
  if (!out.ok()) return out;
  out.Summary.Action = "followups";

  // Counted after the completion above, so the task just closed takes no place at its own step.
  // Tasks of other flows are passed over even where their step ids are the same.
  absl::flat_hash_map<std::string, size_t> open_at_step;
  for (const record::Record& r : records) {
    if (r.String("type") != "task" || !IsOpenState(r.String("state"))) {
      continue;
    }
    const std::optional<record::FlowOrigin> at = record::RecordFlowOrigin(r);
    if (at && at->FlowID == flow_id) ++open_at_step[at->StepID];
  }
  absl::flat_hash_set<std::string> taken;
  for (std::string& id : idsOf(records)) taken.insert(std::move(id));
  if (const std::shared_ptr<KnownText> archived =
          archivedText(*context.Store)) {
    for (const std::string& id : *archived->IDs()) taken.insert(id);
  }

  const record::Record& completed = records[index];
  const std::optional<std::string_view> parent = completed.Get("parent");
  const bool has_parent = !unset(parent);
  const std::string today = context.Today.ISO();
  // New tasks gather here and enter `records` only after the loop: `completed` and `parent` refer
  // into that vector, and an insertion could leave them dangling. An error return midway therefore
  // inserts no follow-ups at all.
  Records created;
  const record::FlowStep* current = stepOf(*flow, flow->CurrentID);
  for (const record::FlowEdge& edge :
       current ? current->Next : std::vector<record::FlowEdge>()) {
    const record::FlowStep* target = stepOf(*flow, edge.ID);
    if (target == nullptr) continue;
    // A reference into the map, where a step not seen yet starts at 0. Inserting another key
    // before the increment below could rehash the map and invalidate it.
    size_t& open = open_at_step[target->ID];
    // A MaxOpen of 0 sets no limit. With a limit of 1 and two edges to the same empty step, the
    // first edge creates a task and raises the count to 1, and the second ends up in SkippedSteps.
    if (target->MaxOpen > 0 && open >= static_cast<size_t>(target->MaxOpen)) {
      out.Summary.SkippedSteps.push_back(target->ID);
      continue;
    }
    // Checked again because the task may be completed on a later day than the one patchFlow
    // measured from.
    if (!delayWithinCalendar(context.Today, edge.DelayDays)) {
      return invalidOutcome(kBeyondCalendar);
    }
    absl::StatusOr<std::string> id = genID(
        *context.Store,
        [&taken](std::string_view candidate) {
          return taken.contains(
              absl::string_view(candidate.data(), candidate.size()));
        },
        taken.size());
    if (!id.ok()) {
      PatchOutcome failed;
      failed.Status = MutationStatus::kUnavailable;
      failed.Errors.push_back(std::string(id.status().message()));
      return failed;
    }
    // Keeps a later edge of this loop from drawing the same id.
    taken.insert(*id);

    record::Record task;
    task.SetString("type", "task");
    task.SetString("id", *id);
    if (has_parent) task.Set("parent", std::string(*parent));
    task.SetString("state", "TODO");
    task.SetString("title", target->Title);
    // Counts from the day of completion, not from the finished task's own date: 2 days after
    // 2025-03-01 gives 2025-03-03.
    task.SetString("scheduled", context.Today.AddDays(edge.DelayDays).ISO());
    const std::string items =
        checklist::Encode(checklist::FromTitles(target->Checklist));
    if (!items.empty()) task.Set("checklist", items);
    task.SetString("body", "Captured [" + today + "].");
    task.Set("flow_origin", record::FlowOrigin{flow_id, target->ID}.JSON());
    // The follow-up carries the whole flow with only the current step moved. A step without edges
    // gets no flow field, just its origin.
    if (!target->Next.empty()) {
      record::Flow onward = *flow;
      onward.CurrentID = target->ID;
      task.Set("flow", onward.JSON());
    }
    if (edge.Weather) {
      task.Set("weather_hold", edge.Weather->JSON());
      task.Set("tags", record::RawStrings({"defer"}));
    }
    ++open;
    out.TouchedIDs.push_back(*id);
    created.push_back(std::move(task));
  }
  records.insert(records.begin() + static_cast<std::ptrdiff_t>(index) + 1,
                 std::make_move_iterator(created.begin()),
                 std::make_move_iterator(created.end()));
  return out;
}

}  // namespace zorvil::store::internal

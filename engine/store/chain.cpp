// Chains: the plan and the write that set, edit or dissolve one, the
// hand-over when its current step is completed, and the follow-up test of
// a snapshot.
#include "store/chain.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "check/check.h"
#include "record/chain.h"
#include "record/record.h"
#include "store/commit.h"
#include "store/file_texts.h"
#include "store/known.h"
#include "store/outline.h"
#include "store/values.h"
#include "store/write_frame.h"

namespace zorvil::store {
namespace internal {
namespace {

MutationResult planRefusal(MutationStatus status, std::string message = "") {
  return frameRefusal(status, std::move(message));
}

// The body of ChangeChain under the exclusive lock.
MutationResult changeChainLocked(const Store& store,
                                 const ExclusiveLockHeld& lock,
                                 const ChainChange& change,
                                 const temporal::Date& today) {
  // The revision check, the plan and the commit all work from this one snapshot, taken under the
  // lock. The shared pointer must outlive the reference to it below.
  const std::shared_ptr<const journal::Snapshot> files =
      sharedFileSnapshot(store, lock);
  const journal::Snapshot& before = *files;
  if (std::optional<MutationResult> schema = schemaRefusal(store)) {
    return *std::move(schema);
  }
  // Comes before any planning, so steps chosen from an older task list are never applied to a
  // newer one.
  if (storeRevisionOf(store, before) != change.ExpectedRevision) {
    return frameRefusal(
        MutationStatus::kStale,
        "the task list changed. Reload before editing the chain.");
  }
  if (!before.Org) return frameRefusal(MutationStatus::kNotFound);
  // A file that already fails validation is refused with its first error, before the chain is
  // looked at.
  const std::shared_ptr<KnownText> live = store.Known().Of(*before.Org);
  const check::Result& found = live->Validation(store.Modes());
  if (!found.Errors.empty()) {
    return frameRefusal(MutationStatus::kStoreInvalid,
                        found.Errors.front().Message);
  }
  std::shared_ptr<const Records> records = live->Records();
  if (!records) records = std::make_shared<const Records>();
  // The plan edits a copy. The original records are still needed unchanged, for the comparison
  // below and as the earlier state handed to commitRepair.
  Records planned = record::CloneAll(*records);
  MutationResult plan = planChain(planned, today, change);
  if (plan.Status != MutationStatus::kOK) return plan;

  // planChain strips the old links and builds them anew even when the steps are the same, so only
  // comparing the outcome record by record can tell whether there is anything to write.
  bool unchanged = planned.size() == records->size();
  for (size_t i = 0; unchanged && i < planned.size(); ++i) {
    unchanged = stampSemantics(planned[i].Fields, planned[i].Line) ==
                stampSemantics((*records)[i].Fields, (*records)[i].Line);
  }
  MutationResult result;
  if (unchanged) {
    result.Status = MutationStatus::kNoChange;
    // Still read under the lock, so the snapshot and revision in a no-change reply belong
    // together.
    std::tie(result.ReadSnapshot, result.StoreRevision) =
        readAfterWrite(store, lock);
  } else {
    const std::string label =
        (change.Dissolve ? "remove chain: " : "set chain: ") + change.ID;
    result = commitRepair(store, lock, before, *records, std::move(planned),
                          label, false, "");
  }
  // The plan's IDs are passed on only when the result is OK, so a failed commit doesn't name tasks
  // as touched.
  if (result.OK()) result.TouchedIDs = std::move(plan.TouchedIDs);
  return result;
}

}  // namespace

// The range test runs first, so AddDays only sees a delay between 0 and kMaxDelayDays. On
// 9999-12-31 a delay of 0 passes, while 1 would reach the year 10000 and fails.
bool delayWithinCalendar(const temporal::Date& today, int64_t delay_days) {
  return delay_days >= 0 && delay_days <= kMaxDelayDays &&
         today.AddDays(delay_days).Year <= 9999;
}

// A hold is the "defer" tag. When the task is already in the wanted state the record is left
// untouched, so repeated calls neither add the tag twice nor rewrite the tags.
void setHold(record::Record& task, bool held) {
  std::vector<std::string> tags = semanticTags(task);
  const bool has = std::find(tags.begin(), tags.end(), "defer") != tags.end();
  if (has == held) return;
  if (held) {
    tags.push_back("defer");
    task.Set("tags", record::RawStrings(tags));
  } else {
    std::erase(tags, "defer");
    task.SetOptional("tags", record::RawStrings(tags));
  }
}

// Walks back from any member to the active step, then forward from there, so the answer starts
// with the current step whichever member was asked about. With A active in the repeating chain A,
// B, C, asking for C goes back through B to A and returns A, B, C. The list is empty when no
// active step can be reached.
std::vector<std::string> chainIDs(const Records& records, std::string_view id) {
  absl::flat_hash_map<std::string, record::ChainLink> links;
  absl::flat_hash_map<std::string, std::string> predecessors;
  for (const record::Record& r : records) {
    if (!r.Has("chain")) continue;
    std::optional<record::ChainLink> link = record::RecordChain(r);
    if (!link) continue;
    const std::string own = r.String("id");
    // Must run before the link is moved into the map on the next line. If two records point at the
    // same task, the first in file order counts as its predecessor.
    if (!link->NextID.empty()) predecessors.try_emplace(link->NextID, own);
    links.try_emplace(own, *std::move(link));
  }
  const size_t limit = links.size();
  std::string current(id);
  for (size_t steps = 0;; ++steps) {
    // Going back more steps than there are links means going round a loop with no active step; the
    // limit ends that walk. With no links at all, it ends at once.
    if (current.empty() || steps >= limit) return {};
    auto it = links.find(current);
    if (it != links.end() && it->second.Active) break;
    auto back = predecessors.find(current);
    if (back == predecessors.end()) return {};
    current = back->second;
  }
  std::vector<std::string> ids = {current};
  std::string next = links.at(current).NextID;
  // A repeating chain ends by coming back to the current step, a one-time chain by an empty
  // NextID.
  while (!next.empty() && next != current) {
    // Catches a loop that misses the start: with A to B, B to C and C back to B, three IDs are
    // collected, the limit of three links is reached, and the result is empty.
    if (ids.size() >= limit) return {};
    ids.push_back(next);
    auto it = links.find(next);
    if (it == links.end()) break;
    next = it->second.NextID;
  }
  return ids;
}

// Edits the records in place and may refuse after some of them have changed, so callers must pass
// a copy they can throw away. On success the result carries just the status and the touched IDs;
// nothing is written here.
MutationResult planChain(Records& records, const temporal::Date& today,
                         const ChainChange& change) {
  // Only tasks are indexed, so the ID of a section is reported as not found. The positions stay
  // valid throughout because no record is added, removed or moved here.
  absl::flat_hash_map<std::string, size_t> tasks;
  for (size_t i = 0; i < records.size(); ++i) {
    if (records[i].String("type") == "task") {
      tasks.try_emplace(records[i].String("id"), i);
    }
  }
  auto task = tasks.find(change.ID);
  if (task == tasks.end()) return planRefusal(MutationStatus::kNotFound);

  // Noted now because the loop below deletes the field, and the dissolve branch still has to know.
  const bool had_chain = records[task->second].Has("chain");
  std::vector<std::string> old_members;
  if (had_chain) {
    const std::optional<record::ChainLink> link =
        record::RecordChain(records[task->second]);
    // Any member will do for dissolving a chain, but an edit must start at the active step.
    if (!change.Dissolve && !(link && link->Active)) {
      return planRefusal(MutationStatus::kInvalid,
                         "edit the chain starting at its current step");
    }
    // Has to be collected before the first link is deleted, since chainIDs finds the members by
    // following those links.
    old_members = chainIDs(records, change.ID);
    for (const std::string& member : old_members) {
      auto at = tasks.find(member);
      if (at == tasks.end()) continue;
      record::Record& r = records[at->second];
      // Read before the link is deleted, to tell waiting steps from the active one. Waiting steps
      // lose the hold that chaining gave them, so a member dropped from the new steps becomes
      // usable again: changing A, B to A, C releases B.
      const std::optional<record::ChainLink> was = record::RecordChain(r);
      r.Delete("chain");
      if (was && !was->Active) setHold(r, false);
    }
  }
  if (change.Dissolve) {
    // The loop above has already removed links and holds, so a valid request only needs its former
    // members reported.
    if (!had_chain || !change.Steps.empty()) {
      return planRefusal(MutationStatus::kInvalid,
                         "select a member of the chain to remove");
    }
    MutationResult result;
    result.Status = MutationStatus::kOK;
    result.TouchedIDs = std::move(old_members);
    return result;
  }
  const std::vector<ChainStep>& steps = change.Steps;
  if (steps.size() < 2 || steps.front().ID != change.ID) {
    return planRefusal(MutationStatus::kInvalid,
                       "supply at least two different tasks, current step "
                       "first");
  }
  MutationResult result;
  for (size_t j = 0; j < steps.size(); ++j) {
    auto at = tasks.find(steps[j].ID);
    if (at == tasks.end()) return planRefusal(MutationStatus::kNotFound);
    record::Record& r = records[at->second];
    // The edited chain's own links are gone by now, so a link found here belongs to another chain
    // or was set earlier in this loop. The second case catches repeats: for A, B, A the third pass
    // finds the link the first one gave A.
    if (r.Has("chain")) {
      return planRefusal(MutationStatus::kInvalid,
                         "each task may appear only once and in one chain");
    }
    if (!delayWithinCalendar(today, steps[j].DelayDays)) {
      return planRefusal(MutationStatus::kInvalid,
                         "each delay must be a nonnegative number of days "
                         "within the supported calendar");
    }
    // Holds left over from the old chain were lifted above, so a tag still present was not put
    // there by a waiting step. This must come before setHold below, which adds the same tag.
    const std::vector<std::string> tags = semanticTags(r);
    if (std::find(tags.begin(), tags.end(), "defer") != tags.end()) {
      return planRefusal(MutationStatus::kInvalid,
                         "activate tasks on hold before adding them to a "
                         "chain");
    }
    if (j > 0) setHold(r, true);
    record::ChainLink link;
    const bool last = j + 1 == steps.size();
    if (last && change.Once) {
      if (steps[j].DelayDays != 0) {
        return planRefusal(MutationStatus::kInvalid,
                           "the last step of a one-time chain has no delay");
      }
    } else {
      // The remainder closes the ring. For A, B, C the last index gives (2 + 1) % 3 = 0, so C
      // leads back to A; in a one-time chain C keeps an empty NextID instead.
      link.NextID = steps[(j + 1) % steps.size()].ID;
    }
    link.DelayDays = steps[j].DelayDays;
    // Exactly one step starts out active, the first; the others wait with a hold.
    link.Active = j == 0;
    link.Repeating = !change.Once;
    r.Set("chain", link.JSON());
    result.TouchedIDs.push_back(steps[j].ID);
  }
  result.Status = MutationStatus::kOK;
  return result;
}

// Completes the step at index and hands over to the one after it. The link, the chain rules and
// the delay are all checked before the first edit, so those refusals leave the records as they
// were.
PatchOutcome advanceChain(Records& records, size_t index,
                          const PatchContext& context) {
  const std::optional<record::ChainLink> link =
      record::RecordChain(records[index]);
  if (!link || !link->Active) {
    return invalidOutcome("complete the current step of the chain first");
  }
  if (std::optional<check::Entry> problem = check::ChainProblem(records)) {
    return invalidOutcome(problem->Message);
  }
  // Checked up front because the next step's date is computed near the end, after the completed
  // task has been changed.
  if (!delayWithinCalendar(context.Today, link->DelayDays)) {
    return invalidOutcome("next step exceeds the supported calendar");
  }
  const std::string completed = records[index].String("id");
  const int64_t next = locateStableIndex(records, link->NextID);

  // A repeating step is never marked done, since its turn comes again. It goes back to waiting,
  // held and without a date, and the completion is logged as a line in its body: "Buy soil"
  // becomes "Buy soil" followed by "- Did [2025-03-01]." on a new line.
  if (link->Repeating) {
    record::Record& task = records[index];
    record::ChainLink waiting = *link;
    waiting.Active = false;
    waiting.Repeating = true;
    task.Set("chain", waiting.JSON());
    setHold(task, true);
    task.Delete("scheduled");
    task.Delete("scheduled_time");
    const std::string line = "- Did [" + context.Today.ISO() + "].";
    const std::string body = task.String("body");
    task.SetString("body", body.empty() ? line : body + "\n" + line);
  } else {
    // The link goes first, so patchState works on a task that is no longer part of a chain.
    records[index].Delete("chain");
    PatchOutcome done = patchState(
        records, index, PatchValue::OfText(std::string(kDone)), context);
    if (!done.ok()) return done;
  }

  PatchOutcome out;
  out.Status = MutationStatus::kOK;
  out.TouchedIDs.push_back(completed);
  // The whole-file rules make every current step point at a task.
  if (next < 0) return out;
  record::Record& following = records[static_cast<size_t>(next)];
  std::optional<record::ChainLink> own = record::RecordChain(following);
  // A step with a successor becomes the current one and keeps its own delay and repeat setting.
  // The last step of a one-time chain has no successor, so it drops its link and carries on as an
  // ordinary task.
  if (own && !own->NextID.empty()) {
    own->Active = true;
    following.Set("chain", own->JSON());
  } else {
    following.Delete("chain");
  }
  setHold(following, false);
  // The delay is that of the step just completed, counted from today and not from its old date: 3
  // days from 2025-03-30 gives 2025-04-02. A date the next step already had is replaced.
  following.SetString("scheduled",
                      context.Today.AddDays(link->DelayDays).ISO());
  // An unsorted task becomes actionable when its turn comes; other states are kept.
  if (following.String("state") == "INBOX") {
    following.SetString("state", "TODO");
  }
  out.TouchedIDs.push_back(following.String("id"));
  return out;
}

}  // namespace internal

MutationResult ChangeChain(const Store& store, const ChainChange& change,
                           const temporal::Date& today) {
  // Refused before the lock is requested, so a call without a revision never waits for other
  // writers.
  if (change.ExpectedRevision.empty()) {
    return internal::frameRefusal(MutationStatus::kInvalid,
                                  "a store revision is required");
  }
  return internal::underWriteLock(
      store, [&](const internal::ExclusiveLockHeld& lock) {
        return internal::changeChainLocked(store, lock, change, today);
      });
}

bool Snapshot::ContainsFollowups(std::string_view id) const {
  const std::vector<record::Record>& records = *liveRecords_;
  const int64_t found = internal::locateStableIndex(records, id);
  if (found < 0) return false;
  // A subtree is a contiguous run that starts with the item itself, so the item's own fields count
  // as well as those of everything below it.
  const size_t end = internal::subtreeEnd(records, static_cast<size_t>(found));
  for (size_t i = static_cast<size_t>(found); i < end; ++i) {
    const record::Record& r = records[i];
    // Only the presence of a field is tested. A waiting chain step therefore counts just as the
    // active one does.
    if (r.Has("chain") || r.Has("flow") || r.Has("weather_hold")) return true;
  }
  return false;
}

}  // namespace zorvil::store

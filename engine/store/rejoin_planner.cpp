/*
 * Reads this device's files into checked records, and works out from two libraries which tasks
 * differ, which side each takes and what the combined library holds. planRejoin compares the
 * shared ids, resolves the choices and binds them in a token; it builds and checks the combined
 * library only when nothing is blocked and each differing task has a side. The status "ok" says
 * only that a review could be made, while `Ready` says that the plan can be installed. Both
 * libraries may be changed on the way, so the stage is worked out from the device's texts read
 * afresh.
 */
#include "store/rejoin_planner.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/status/statusor.h"
#include "outline/outline.h"
#include "pool/pool.h"
#include "store/known.h"
#include "store/outline.h"
#include "store/rejoin_combine.h"
#include "store/rejoin_plan.h"
#include "store/rejoin_stage.h"
#include "store/snapshot.h"
#include "store/sync_merge.h"

namespace zorvil::store::internal {

using record::Record;

// The status becomes "store_invalid" before the checks begin and "ok" only at the end, so each
// early return in between already carries the right answer. The unnamed lock argument is not used
// here; it makes the caller show that it holds the lock.
rejoinLocal readRejoinLocal(const Store& store, const LockHeld&) {
  rejoinLocal out;
  absl::StatusOr<std::shared_ptr<KnownText>> live =
      readKnown(store, store.Org());
  absl::StatusOr<std::shared_ptr<KnownText>> archive =
      readKnown(store, store.Archive());
  if (!live.ok() || !archive.ok()) {
    out.Status = "unavailable";
    return out;
  }
  out.Status = "store_invalid";
  // The live text is required, the archive is not: a null archive is skipped in the loop and its
  // text is left unset.
  if (*live == nullptr) return out;
  syncLibrary& records = out.Records;
  for (const std::shared_ptr<KnownText>* text : {&*live, &*archive}) {
    if (*text == nullptr) continue;
    if (!(*text)->Validation(store.Modes()).OK()) return out;
    std::shared_ptr<const RejoinRecords> parsed = (*text)->Records();
    // An empty list stands in for null, so `records.Live` can be dereferenced once the loop is
    // through.
    if (parsed == nullptr) parsed = std::make_shared<const RejoinRecords>();
    (text == &*live ? records.Live : records.Archive) = std::move(parsed);
  }
  if (!records.validFiles()) return out;
  records.LiveText = *live;
  records.ArchiveText = *archive;
  out.Texts.Org = (*live)->text();
  if (*archive != nullptr) out.Texts.Archive = (*archive)->text();
  out.Revision = store.Known().StoreRevision(*live, *archive);
  out.Status = kRejoinOK;
  return out;
}

namespace {

// Has static lifetime because archiveOf returns a reference to it; a temporary would be gone
// before the index was used.
const RejoinRecords kNoRecords;

const RejoinRecords& archiveOf(const syncLibrary& side) {
  return side.Archive ? *side.Archive : kNoRecords;
}

bool side(std::string_view text) {
  return text == kSideLibrary || text == kSideDevice;
}

}  // namespace

// `local` must have come back "ok" and belong to the same read as `device`: its revision goes into
// the token and its live text is dereferenced for the stage. Both `Live` lists must be set, while
// either archive may be missing.
std::pair<std::string, rejoinPlan> planRejoin(
    const Store& store, const rejoinLocal& local, syncLibrary& device,
    syncLibrary& library, const SyncPair& libraryPair,
    const RejoinRequest& request, bool suggest) {
  rejoinPlan plan;
  RejoinReview& review = plan.Review;
  if (!request.Prefer.empty() && !side(request.Prefer)) {
    return {std::string(kRejoinInvalidChoice), std::move(plan)};
  }

  // Two libraries made apart each have their own Inbox and Projects.
  absl::flat_hash_set<std::string> blocked;
  if (!unifyStarterHeadings(syncLibrary::Empty(), device, library)) {
    for (std::string& id :
         starterHeadingIDs({{device.Live.get(), device.Archive.get()},
                            {library.Live.get(), library.Archive.get()}})) {
      // insert copies the id, so it has to come before the push that moves it away.
      blocked.insert(id);
      review.Blocked.push_back(
          {std::move(id), "starter_heading",
           "The Inbox or Projects heading differs in a way that cannot be "
           "combined."});
    }
  }
  // The indexes hold pointers to the records, so they are built only after the headings are
  // settled, which may change the lists.
  const rejoinIndex deviceIndex = indexRejoin(*device.Live, archiveOf(device));
  const rejoinIndex libraryIndex =
      indexRejoin(*library.Live, archiveOf(library));
  const outline::KindMap deviceKinds = outline::Kinds(*device.Live);
  const outline::KindMap libraryKinds = outline::Kinds(*library.Live);

  // at() throws for an id the index lacks, so callers pass only ids they have found there.
  auto sourceOf = [](const rejoinIndex& index, const std::string& id) {
    return index.Sources.at(id);
  };
  // The fields of every shared id, worked out apart on the pool: a whole
  // library's records are made canonical here.
  const std::vector<std::string>& ids = libraryIndex.IDs;
  // Each worker writes only the slot of its own id, so no lock is needed. An empty slot means
  // either that the device lacks the id or that the records cannot be compared; the loop below
  // drops the first case before it looks at the slot.
  std::vector<std::optional<std::vector<std::string>>> compared(ids.size());
  pool::ParallelFor(
      ids.size(),
      [&](size_t k) {
        const auto dev = deviceIndex.ByID.find(ids[k]);
        if (dev == deviceIndex.ByID.end()) return;
        compared[k] = rejoinFields(*libraryIndex.ByID.at(ids[k]), *dev->second,
                                   sourceOf(libraryIndex, ids[k]),
                                   sourceOf(deviceIndex, ids[k]));
      },
      /*per_thread=*/256, /*chunk=*/64);
  std::map<std::string, size_t> differing;  // id to its place in Differs
  // Runs on one thread in the order of the library's ids, so the lists do not depend on how the
  // pool shared out the work.
  for (size_t k = 0; k < ids.size(); ++k) {
    const std::string& id = ids[k];
    const auto dev = deviceIndex.ByID.find(id);
    if (dev == deviceIndex.ByID.end() || blocked.contains(id)) continue;
    const Record& d = *dev->second;
    const Record& l = *libraryIndex.ByID.at(id);
    const std::string kind = l.String("type");
    // Tested before the fields: records of two kinds are blocked whatever else they have in
    // common.
    if (d.String("type") != kind) {
      blocked.insert(id);
      review.Blocked.push_back({id, "kind",
                                "This id is a " + d.String("type") +
                                    " on this device and a " + kind +
                                    " in the library."});
      continue;
    }
    std::optional<std::vector<std::string>>& fields = compared[k];
    if (!fields) {
      blocked.insert(id);
      review.Blocked.push_back(
          {id, "unreadable", "This record cannot be compared."});
      continue;
    }
    if (fields->empty()) {
      ++review.Counts.Identical;
      continue;
    }
    RejoinDiffer differ;
    differ.ID = id;
    differ.Kind = kind;
    differ.Library = rejoinVersion(libraryKinds, libraryIndex, id);
    differ.Device = rejoinVersion(deviceKinds, deviceIndex, id);
    differ.Fields = *std::move(fields);
    // The times are compared as text and a tie goes to the library. "2026-02-01T00:00:00Z" on the
    // device against "2026-01-01T00:00:00Z" in the library suggests the device.
    differ.Suggested = d.String("updated") > l.String("updated")
                           ? std::string(kSideDevice)
                           : std::string(kSideLibrary);
    // Taken before the push, when size() is the place the entry is about to get. The list must
    // keep its order while `differing` is in use.
    differing.emplace(id, review.Differs.size());
    review.Differs.push_back(std::move(differ));
  }
  review.Counts.Differs = static_cast<int64_t>(review.Differs.size());
  // Blocked ids are left out of both one-sided counts, so a heading that only one side has is
  // counted once, as blocked.
  for (const auto& [id, ignored] : deviceIndex.ByID) {
    if (!libraryIndex.ByID.contains(id) && !blocked.contains(id)) {
      ++review.Counts.DeviceOnly;
    }
  }
  for (const auto& [id, ignored] : libraryIndex.ByID) {
    if (!deviceIndex.ByID.contains(id) && !blocked.contains(id)) {
      ++review.Counts.LibraryOnly;
    }
  }
  review.Counts.Blocked = static_cast<int64_t>(review.Blocked.size());

  // Choices and details may name only differing tasks, which are known only now. One identical,
  // blocked or unknown id, or an empty side, refuses the whole request.
  bool acceptable = true;
  for (const auto& [id, chosen] : request.Choices) {
    acceptable = acceptable && differing.contains(id) && side(chosen);
  }
  for (const std::string& id : request.Detail) {
    acceptable = acceptable && differing.contains(id);
  }
  if (!acceptable) {
    review.Differs.clear();
    return {std::string(kRejoinInvalidChoice), std::move(plan)};
  }

  // An explicit choice wins over `Prefer`, and `Prefer` over the suggestion. With nothing
  // differing the plan stays complete.
  plan.Complete = true;
  for (RejoinDiffer& differ : review.Differs) {
    const auto chosen = request.Choices.find(differ.ID);
    if (chosen != request.Choices.end() && !chosen->second.empty()) {
      differ.Choice = chosen->second;
    } else if (!request.Prefer.empty()) {
      differ.Choice = request.Prefer;
    } else if (suggest) {
      differ.Choice = differ.Suggested;
    } else {
      plan.Complete = false;
      continue;
    }
    plan.Chosen[differ.ID] = differ.Choice;
  }
  // Made from the resolved sides, not from the request: preferring "device" gives the same token
  // as choosing "device" for each differing task. An incomplete or blocked plan gets one too, over
  // the sides known so far.
  review.Token = rejoinToken(local.Revision, libraryPair.Revision, plan.Chosen);
  for (const std::string& id : request.Detail) {
    const RejoinDiffer& differ = review.Differs[differing.at(id)];
    review.Detail[id] = rejoinDetail(
        *libraryIndex.ByID.at(id), *deviceIndex.ByID.at(id),
        sourceOf(libraryIndex, id), sourceOf(deviceIndex, id), differ.Fields);
  }
  if (!plan.Complete || !review.Blocked.empty()) {
    return {std::string(kRejoinOK), std::move(plan)};
  }

  // Identical and library-only tasks come from the library, device-only
  // ones and those chosen so from the device.
  RejoinPicks picks;
  // The picks point into the records of `device` and `library`, which must outlive them.
  for (const auto& [id, r] : deviceIndex.ByID) {
    picks[id] = {r, sourceOf(deviceIndex, id) == kSourceArchive,
                 std::string(kSideDevice)};
  }
  // Must run after the device's loop, since it overwrites the entries of shared ids. Only a task
  // chosen for the device keeps the entry it has.
  for (const auto& [id, r] : libraryIndex.ByID) {
    const auto chosen = plan.Chosen.find(id);
    if (chosen != plan.Chosen.end() && chosen->second == kSideDevice) continue;
    picks[id] = {r, sourceOf(libraryIndex, id) == kSourceArchive,
                 std::string(kSideLibrary)};
  }
  const rejoinArrangement combined =
      arrangeRejoin(picks, *library.Live, library.Archive.get(), *device.Live,
                    device.Archive.get());
  const RejoinRecords* combinedArchive =
      combined.Archive ? &*combined.Archive : nullptr;
  std::vector<RejoinIssue>& problems = review.Plan.Problems;
  for (const std::string& id : combined.Unplaced) {
    problems.push_back(unplacedIssue(id, picks));
  }
  journal::Snapshot written;
  // The whole library is checked only once every task has a place. The texts come back through
  // `written` and are used only if no problem is found.
  if (problems.empty()) {
    problems = rejoinCheck(store, combined.Live, combinedArchive, *device.Live,
                           *library.Live, &written);
  }
  sortIssues(problems);
  if (!problems.empty()) return {std::string(kRejoinOK), std::move(plan)};

  journal::Snapshot target =
      rejoinSnapshot(store, std::move(written), local.Texts, libraryPair);
  plan.Target = std::move(target);
  review.Plan.Combined = static_cast<int64_t>(
      idsOf(combined.Live).size() +
      (combinedArchive ? idsOf(*combinedArchive).size() : 0));
  review.Plan.TargetRevision = storeRevisionOf(store, plan.Target);
  // Both flags are false when all three revisions agree, and the join then has nothing to change.
  review.Plan.WillUpload = review.Plan.TargetRevision != libraryPair.Revision;
  review.Plan.ChangesDevice = review.Plan.TargetRevision != local.Revision;

  // The device's records as read, before the headings were made one.
  std::optional<syncLibrary> fresh =
      syncInput(store, *local.Texts.Org, local.Texts.Archive, local.Revision);
  if (!fresh) return {"store_invalid", std::move(plan)};
  rejoinStage stage = stageRejoin(store, *fresh->Live, fresh->Archive.get(),
                                  combined.Live, combinedArchive);
  // Target and its revision are already filled in at this point, so `Ready`, not a filled Target,
  // tells whether the plan can be installed.
  if (!stage.OK) {
    problems.push_back({"", "install",
                        "These choices move tasks into and out of the archive "
                        "in a way that cannot be installed safely."});
    return {std::string(kRejoinOK), std::move(plan)};
  }
  // Left unset when one step is enough; installStaged then goes straight to the target.
  if (stage.Staged) plan.Staged = std::move(stage.Texts);
  review.Plan.OK = true;
  plan.Ready = true;
  return {std::string(kRejoinOK), std::move(plan)};
}

}  // namespace zorvil::store::internal

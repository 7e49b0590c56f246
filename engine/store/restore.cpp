// Restoring one archived tree: both files read and checked under the lock
// (shared for a preview, exclusive for an apply), the plan, and for an
// apply the tree moved into the live file as planned.
#include "store/restore.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "check/check.h"
#include "pool/pool.h"
#include "record/record.h"
#include "store/file_texts.h"
#include "store/ids.h"
#include "store/known.h"
#include "store/library_lock.h"
#include "store/lock.h"
#include "store/outline.h"
#include "store/restore_plan.h"
#include "store/values.h"

namespace zorvil::store {

// Every member is written on every call, in a fixed order, except `destination_kind`, which is
// left out when it is empty. A reader can therefore rely on the other keys being there.
std::string RestorePlan::JSON() const {
  std::string out = "{\"id\":";
  out += record::RawString(ID);
  out += ",\"title\":";
  out += record::RawString(Title);
  out += ",\"kind\":";
  out += record::RawString(Kind);
  out += ",\"original_parent_id\":";
  internal::appendStringOrNull(out, OriginalParentID);
  out += ",\"destination_id\":";
  internal::appendStringOrNull(out, DestinationID);
  out += ",\"destination_title\":";
  out += record::RawString(DestinationTitle);
  if (!DestinationKind.empty()) {
    out += ",\"destination_kind\":";
    out += record::RawString(DestinationKind);
  }
  out += Fallback ? ",\"fallback\":true" : ",\"fallback\":false";
  out += ",\"state\":";
  internal::appendStringOrNull(out, State);
  out += ",\"descendant_count\":";
  out += record::RawInt(DescendantCount);
  out += ",\"task_ids\":";
  out += record::RawStrings(TaskIDs);
  out += KeepClosed ? ",\"keep_closed\":true" : ",\"keep_closed\":false";
  out += Restored ? ",\"restored\":true}" : ",\"restored\":false}";
  return out;
}

namespace internal {
namespace {

using record::Record;

// The plan in the result stays at its defaults, so a caller has to look at the status before the
// plan.
RestoreResult stopped(MutationStatus status, std::string message = "") {
  RestoreResult out;
  out.Result.Status = status;
  if (!message.empty()) out.Result.Errors.push_back(std::move(message));
  return out;
}

// The file's text; none when it does not exist.
absl::StatusOr<std::optional<std::string>> readMaybe(const std::string& path) {
  absl::StatusOr<std::string> text = readFile(path);
  if (text.ok()) return std::optional<std::string>(*std::move(text));
  // Only "not found" counts as no file. Any other failure stays an error, so that an archive that
  // cannot be read is not taken for a missing one and left out of the checks.
  if (absl::IsNotFound(text.status())) return std::optional<std::string>();
  return text.status();
}

// Moves the planned tree from the archive records into the live records
// and commits both; `begin` and `end` bound the tree in the archive.
RestoreResult applyRestore(const Store& store, const ExclusiveLockHeld& lock,
                           RestoreResult planned, std::vector<Record> tree,
                           const journal::Snapshot& before,
                           const std::shared_ptr<KnownText>& live,
                           const std::shared_ptr<KnownText>& archive,
                           size_t begin, size_t end) {
  static const std::vector<Record> kNone;
  // The shared pointers keep the record lists alive for as long as the references below point into
  // them.
  std::shared_ptr<const std::vector<Record>> live_records = live->Records();
  std::shared_ptr<const std::vector<Record>> archive_records =
      archive ? archive->Records() : nullptr;
  const std::vector<Record>& was_live = live_records ? *live_records : kNone;
  const std::vector<Record>& was_archive =
      archive_records ? *archive_records : kNone;
  // Changes go into a copy, and `planned` takes it over only after the commit. When something
  // fails, the caller gets the plan as it was made, with Restored unset.
  RestorePlan plan = planned.Plan;

  // Without a destination the tree goes to the end of the live file.
  size_t insert_at = was_live.size();
  std::optional<Record> heading;
  if (!plan.DestinationID.empty()) {
    // The place is behind the destination's last descendant, so the tree becomes its last child.
    // The cast relies on the id being among the live records, which are the ones the plan was made
    // on.
    insert_at = subtreeEnd(was_live, static_cast<size_t>(locateStableIndex(
                                         was_live, plan.DestinationID)));
  } else if (plan.Fallback) {
    // The fallback heading does not exist yet and needs an id of its own. This runs before any
    // write, so a failure here leaves both files untouched.
    absl::StatusOr<std::string> id = genID(store, was_live, archive);
    if (!id.ok()) {
      planned.Result =
          stopped(MutationStatus::kUnavailable, UnavailableMessage(id.status()))
              .Result;
      return planned;
    }
    heading.emplace();
    heading->SetString("type", "section");
    heading->SetString("id", *id);
    heading->SetString("title", plan.DestinationTitle);
    // From here on the new heading is treated like any other destination: the root's parent is set
    // to it, and the plan handed back after the commit names it.
    plan.DestinationID = *std::move(id);
  }

  // Taken before the records are moved out of `tree`. A new heading is not among these ids.
  const std::vector<std::string> touched = idsOf(tree);
  // The archive's own members have to go from every record in the tree. Parent and state are
  // changed on the root only, since the descendants still hang on ids that do not change.
  for (Record& r : tree) {
    r.Delete("archived");
    r.Delete("archived_parent");
  }
  Record& root = tree.front();
  root.Delete("parent");
  // With no destination the root keeps no parent and becomes a top-level record.
  if (!plan.DestinationID.empty()) root.SetString("parent", plan.DestinationID);
  // Reopening drops the closing dates before the planned state is set. An empty state leaves the
  // root without one, as for a heading that is no task.
  if (!plan.KeepClosed) {
    root.Delete("closed");
    root.Delete("rejected");
    root.Delete("state");
    if (!plan.State.empty()) root.SetString("state", plan.State);
  }

  // The records around the tree are copied on threads, both files at once.
  const size_t added = tree.size() + (heading ? 1 : 0);
  // Both lists get their final size first, so that threads can fill separate slots without the
  // vectors growing under them.
  std::vector<Record> new_live(was_live.size() + added);
  std::vector<Record> new_archive(was_archive.size() - (end - begin));
  pool::Background<bool> archive_copied([&] {
    pool::ParallelFor(new_archive.size(), [&](size_t i) {
      // Skips the tree's range: with begin 2 and end 5, slot 1 takes record 1 and slot 2 takes
      // record 5.
      new_archive[i] = was_archive[i < begin ? i : i + (end - begin)];
    });
    return true;
  });
  pool::ParallelFor(was_live.size(), [&](size_t i) {
    // Leaves a gap of `added` slots at insert_at: with insert_at 3 and two records added, record 2
    // stays at 2 and record 3 goes to 5, so slots 3 and 4 are free.
    new_live[i < insert_at ? i : i + added] = was_live[i];
  });
  size_t at = insert_at;
  // The heading comes before the tree, because a parent stands ahead of its subtree in the file.
  if (heading) new_live[at++] = *std::move(heading);
  for (Record& r : tree) new_live[at++] = std::move(r);
  // The copy writes into new_archive from another thread and has to be finished before the list is
  // moved into the commit.
  archive_copied.Get();

  planned.Result =
      commitRestore(store, lock, std::move(new_live), std::move(new_archive),
                    plan.Title, before, live, archive);
  if (planned.Result.Status == MutationStatus::kOK) {
    plan.Restored = true;
    planned.Plan = std::move(plan);
    planned.Result.TouchedIDs = touched;
  }
  return planned;
}

// Every refusal comes before the first write, in a fixed order: a file that cannot be read, an
// unsupported schema, an invalid store, a stale revision, an id not in the archive, and last a
// conflict found by the plan. A caller thus hears of the most basic trouble first.
template <typename Held>
RestoreResult restoreLocked(const Store& store, const Held& lock,
                            const RestoreRequest& request) {
  absl::StatusOr<std::optional<std::string>> live_text = readMaybe(store.Org());
  if (!live_text.ok()) {
    return stopped(MutationStatus::kUnavailable,
                   UnavailableMessage(live_text.status()));
  }
  absl::StatusOr<std::optional<std::string>> archive_text =
      readMaybe(store.Archive());
  if (!archive_text.ok()) {
    return stopped(MutationStatus::kUnavailable,
                   UnavailableMessage(archive_text.status()));
  }
  const auto files = std::make_shared<const journal::Snapshot>(
      journal::Snapshot{*std::move(live_text), *std::move(archive_text)});
  store.Known().Budget(snapshotBytes(*files));
  const std::shared_ptr<KnownText> live = store.Known().OfOptional(files->Org);
  const std::shared_ptr<KnownText> archive =
      store.Known().OfOptional(files->Archive);

  // What the checks ask of each text is worked out for both files side by
  // side, the store revision beside them; the answers are then looked at
  // in the order of the checks.
  struct Learnt {
    std::shared_ptr<const std::vector<Record>> Records;
    bool Valid = false;
  };
  // Runs twice at the same time, once for each file, so it may touch nothing that the two calls
  // share except through the store and the request. A missing file gives no records and Valid
  // false.
  const auto learn = [&store,
                      &request](const std::shared_ptr<KnownText>& text) {
    Learnt out;
    if (text == nullptr) return out;
    // The texts a restore writes share most lines with these: their checks
    // take what these checks find on those lines.
    if (!request.Preview) text->KeepFindings();
    // The digest the check looks the text up by takes one thread through
    // the whole text: it runs beside the parse rather than after it.
    pool::Background<bool> digested([&text] {
      text->Digest();
      return true;
    });
    out.Records = text->Records();
    // The validation looks the text up by its digest, so the digest is waited for first.
    digested.Get();
    out.Valid = text->Validation(store.Modes()).OK();
    return out;
  };
  pool::Background<Learnt> archive_learnt([&] { return learn(archive); });
  pool::Background<std::string> revised(
      [&] { return store.Known().StoreRevision(live, archive); });
  // The live file is done on this thread while the archive and the revision are worked out in the
  // background.
  const Learnt live_learnt = learn(live);
  const Learnt& archive_facts = archive_learnt.Get();
  const std::string& revision = revised.Get();
  static const std::vector<Record> kNone;
  const std::shared_ptr<const std::vector<Record>>& live_records =
      live_learnt.Records;
  const std::shared_ptr<const std::vector<Record>>& archive_records =
      archive_facts.Records;
  // Looked at before validity, because a file of an unsupported version may well fail the checks
  // too, and the version is the more useful answer.
  for (const auto& records : {live_records, archive_records}) {
    if (records && check::UnsupportedVersion(*records)) {
      return stopped(MutationStatus::kUnsupportedSchema);
    }
  }
  // A missing live file is the finding "file not found".
  if (live == nullptr || !live_learnt.Valid ||
      (archive != nullptr && !archive_facts.Valid)) {
    return stopped(MutationStatus::kStoreInvalid);
  }
  // A preview may leave the revision out and is then planned on whatever is there. An apply is
  // compared in any case, so leaving it out there does not skip the check.
  if ((!request.Preview || !request.ExpectedRevision.empty()) &&
      request.ExpectedRevision != revision) {
    return stopped(MutationStatus::kStale);
  }
  const std::vector<Record>& was_live = live_records ? *live_records : kNone;
  const std::vector<Record>& was_archive =
      archive_records ? *archive_records : kNone;
  const int64_t at = locateStableIndex(was_archive, request.ID);
  if (at < 0) return stopped(MutationStatus::kNotFound);
  const size_t begin = static_cast<size_t>(at);
  // The tree is the half-open range from begin to end, root first. The same bounds are used later
  // to cut it out of the archive.
  const size_t end = subtreeEnd(was_archive, begin);
  // A copy, because the parsed records are shared and const, while an apply changes the tree's
  // records.
  std::vector<Record> tree(was_archive.begin() + begin,
                           was_archive.begin() + end);

  auto [refusal, plan] = planRestore(store, was_live, tree, request.KeepClosed);
  if (!refusal.empty()) {
    return stopped(MutationStatus::kConflict, std::move(refusal));
  }
  RestoreResult out;
  out.Result.Status = MutationStatus::kOK;
  // The revision the plan was made on. A caller can send it back with the apply, which is refused
  // if the files have changed in between.
  out.Result.StoreRevision = revision;
  out.Plan = std::move(plan);
  // Decided at compile time: applyRestore takes an exclusive lock, so the call to it must not even
  // be compiled for the shared one.
  if constexpr (!std::is_same_v<Held, ExclusiveLockHeld>) {
    return out;
  } else {
    if (request.Preview) return out;
    return applyRestore(store, lock, std::move(out), std::move(tree), *files,
                        live, archive, begin, end);
  }
}

}  // namespace
}  // namespace internal

RestoreResult RestoreArchived(const Store& store,
                              const RestoreRequest& request) {
  // Stays empty when the lock was not obtained, because the callback then never ran.
  std::optional<RestoreResult> result;
  absl::Status locked;
  if (request.Preview) {
    locked = internal::withFileLock<LockKind::kShared>(
        store, [&](const internal::LockHeld& lock) {
          result = internal::restoreLocked(store, lock, request);
          // The callback reports success even for a refusal. Refusals travel in `result`, so the
          // status speaks only of the locking.
          return absl::OkStatus();
        });
  } else {
    locked = internal::withFileLock<LockKind::kExclusive>(
        store, [&](const internal::ExclusiveLockHeld& lock) {
          result = internal::restoreLocked(store, lock, request);
          return absl::OkStatus();
        });
  }
  // A result that was worked out is returned whatever the lock's status says. Only without one
  // does the lock's failure become the answer.
  if (result) return *std::move(result);
  return internal::stopped(MutationStatus::kUnavailable,
                           UnavailableMessage(locked));
}

}  // namespace zorvil::store

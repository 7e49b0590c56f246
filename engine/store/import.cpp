// Import preview and apply: the file is read before the lock, the library
// under it, and an apply writes only while the token the preview gave out
// still describes this file, these options and these library files.
#include "store/import.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/string_view.h"
#include "check/check.h"
#include "pool/pool.h"
#include "store/commit.h"
#include "store/ids.h"
#include "store/library_lock.h"
#include "store/outline.h"
#include "store/read_frame.h"
#include "store/revision.h"

namespace zorvil::store {
namespace internal {

// One object shared by the whole process. Replace it only while no import is running, and put the
// old reader back before anything the new one captures goes out of scope.
ImportReader importRead = importer::Read;

}  // namespace internal

namespace {

using Records = std::vector<record::Record>;

// Turns a refusal into the result's status, message and detail. It leaves StoreRevision alone, so
// a refused caller still learns which library state was looked at.
void refuse(ImportResult& result, importer::Refusal refusal) {
  result.Status = refusal.Reason == importer::kTooDeep
                      ? MutationStatus::kTooDeep
                      : MutationStatus::kInvalid;
  // Copies the message, so it has to come before the refusal is moved away below.
  result.Errors = {refusal.Message};
  // Needed for a refusal by Build, which comes after the plan's proposal has already been stored
  // in the result.
  result.Proposal.reset();
  result.Refusal = std::move(refusal);
}

}  // namespace

namespace internal {

std::string importLabel(const importer::Build& built, std::string_view format) {
  int64_t tasks = 0;
  int64_t projects = 0;
  for (const importer::Created& report : built.Created) {
    // Any kind other than "project" counts as a task.
    ++(report.Kind == "project" ? projects : tasks);
  }
  const int64_t filled = static_cast<int64_t>(built.Filled.size());
  std::vector<std::string> parts;
  // The task count is left out only when it is zero and something was filled in: 0 tasks and 1
  // filled give "1 filled in", but 0 tasks and 2 projects give "0 tasks, 2 projects".
  if (tasks > 0 || filled == 0) parts.push_back(plural(tasks, "task"));
  if (projects > 0) parts.push_back(plural(projects, "project"));
  if (filled > 0) parts.push_back(absl::StrCat(filled, " filled in"));
  return absl::StrCat("import: ", absl::StrJoin(parts, ", "), " from ",
                      DisplayName(format));
}

}  // namespace internal

namespace {

// The steps that run under the lock; `exclusive` is set for an apply.
absl::Status importLocked(
    const Store& store, const ImportRequest& request,
    const importer::Environment& env,
    const std::variant<importer::Source, importer::Refusal>& read,
    const internal::ExclusiveLockHeld* exclusive, ImportResult& result) {
  // 4. The library.
  absl::StatusOr<internal::ReadSource> live =
      internal::captureReadSource(store.Org(), true, true, store.Modes());
  // A returned error means the library could not be read, and Import turns it into kUnavailable.
  // Every other outcome is set in `result` and returned as OkStatus.
  if (!live.ok()) return live.status();
  absl::StatusOr<internal::ReadSource> archive =
      internal::captureReadSource(store.Archive(), true, true, store.Modes());
  if (!archive.ok()) return archive.status();
  // Stands in for a file without records, so the steps below need no null checks. It must outlive
  // the references bound to it.
  const Records none;
  const Records& liveRecords = live->Records ? *live->Records : none;
  const Records& archiveRecords = archive->Records ? *archive->Records : none;
  // 5. Schema.
  if (check::UnsupportedVersion(liveRecords) ||
      check::UnsupportedVersion(archiveRecords)) {
    // Checked before validity, because a file of another schema may also hold lines that count as
    // errors here, and the schema is the more useful answer.
    result.Status = MutationStatus::kUnsupportedSchema;
    return absl::OkStatus();
  }
  // 6. Validity; a missing or empty live file may take a first import.
  const bool liveText = live->Content && !live->Content->empty();
  // Only the live file is excused when missing or empty; errors reported for the archive always
  // stop the import.
  if ((liveText && live->Errors && !live->Errors->empty()) ||
      (archive->Errors && !archive->Errors->empty())) {
    result.Status = MutationStatus::kStoreInvalid;
    return absl::OkStatus();
  }
  // 7. Revision.
  result.StoreRevision =
      StoreRevisionForContents(live->Content, archive->Content);
  // Null when the file was refused while being read; that refusal is held back until the token has
  // been checked.
  const importer::Source* source = std::get_if<importer::Source>(&read);
  // 8. Token: a changed library, file or option is stale before any
  // refusal of the file.
  if (exclusive != nullptr) {
    // A refused file has no Source to ask, so its token is computed from the raw request instead.
    // Either way the revision just read goes in, which is how a changed library shows up as a
    // mismatch.
    const std::string expected =
        source ? source->Token(result.StoreRevision)
               : importer::Token(request.Source, env, request.Options,
                                 result.StoreRevision);
    if (expected != request.Token) {
      result.Status = MutationStatus::kStale;
      return absl::OkStatus();
    }
  }
  // 9.
  if (source == nullptr) {
    refuse(result, std::get<importer::Refusal>(read));
    return absl::OkStatus();
  }
  // 10. Plan.
  std::variant<importer::Plan, importer::Refusal> planned = source->Plan(
      liveRecords, archiveRecords, result.StoreRevision, request.Selection);
  if (auto* refusal = std::get_if<importer::Refusal>(&planned)) {
    refuse(result, std::move(*refusal));
    return absl::OkStatus();
  }
  importer::Plan& plan = std::get<importer::Plan>(planned);
  // Only the proposal is moved out; an apply still needs the plan for Build and for its Format.
  result.Proposal = std::move(plan.Proposal);
  // Final for a preview. An apply goes on, and its later steps overwrite this status.
  result.Status = MutationStatus::kOK;
  if (exclusive == nullptr) {
    // An entry per item: freed off this thread.
    pool::FreeLater(std::move(plan));
    return absl::OkStatus();
  }
  // 11. Ids of neither file nor given out before in this import.
  absl::flat_hash_set<std::string> taken;
  for (std::string& id : internal::idsOf(liveRecords)) {
    taken.insert(std::move(id));
  }
  for (std::string& id : internal::idsOf(archiveRecords)) {
    taken.insert(std::move(id));
  }
  // Holds `taken` and `store` by reference, so it may be used only during this call.
  const importer::IDSource newID = [&]() -> absl::StatusOr<std::string> {
    // The search is bounded by the size of the set: with 2 ids taken, at most 1,026 candidates are
    // asked for.
    absl::StatusOr<std::string> id = internal::genID(
        store,
        [&taken](std::string_view candidate) {
          return taken.contains(
              absl::string_view(candidate.data(), candidate.size()));
        },
        taken.size());
    // The new record is in neither file yet, so without this a second item could be given the same
    // id.
    if (id.ok()) taken.insert(*id);
    return id;
  };
  // 12. Build.
  absl::StatusOr<std::variant<importer::Build, importer::Refusal>> built =
      plan.Build(liveRecords, newID, request.Selection);
  if (!built.ok()) {
    // No id could be had: nothing is written.
    ImportResult failed;
    // Starting from a fresh result drops the proposal and the kOK set above; only the revision is
    // carried over.
    failed.Status = MutationStatus::kUnavailable;
    failed.Errors = {std::string(built.status().message())};
    failed.StoreRevision = result.StoreRevision;
    result = std::move(failed);
    return absl::OkStatus();
  }
  if (auto* refusal = std::get_if<importer::Refusal>(&*built)) {
    refuse(result, std::move(*refusal));
    return absl::OkStatus();
  }
  importer::Build& out = std::get<importer::Build>(*built);
  // Copied, not moved, because the emptiness check and the history label below still read these
  // lists.
  result.Created = out.Created;
  result.Filled = out.Filled;
  result.Skipped = out.Skipped;
  result.Headings = out.Headings;
  // 13.
  if (out.Created.empty() && out.Filled.empty()) {
    // Stopping here keeps an import with nothing to add from writing the files or leaving an undo
    // step. The proposal stays in the result.
    result.Status = MutationStatus::kNoChange;
    return absl::OkStatus();
  }
  // 14, 15. Commit.
  const std::string history = internal::importLabel(out, plan.Format);
  // Taken under the same exclusive lock as the commit, so no other writer can come between this
  // undo state and the write. The pointer is set here, since a preview has returned already.
  const journal::Snapshot before = store.FileSnapshot(*exclusive);
  MutationResult committed =
      internal::commitRepair(store, *exclusive, before, liveRecords,
                             std::move(out.Records), history, false, "");
  // Replaces the kOK from planning. If the commit fails, Created and Filled still list what was
  // built, while TouchedIDs stays empty.
  result.Status = committed.Status;
  result.Errors = std::move(committed.Errors);
  result.ReadSnapshot = std::move(committed.ReadSnapshot);
  result.StoreRevision = std::move(committed.StoreRevision);
  result.RolledBack = committed.RolledBack;
  result.RollbackStage = committed.RollbackStage;
  result.Summary = std::move(committed.Summary);
  if (result.OK()) {
    // Created ids come first, then filled ones. Headings made along the way are not included.
    for (const importer::Created& report : result.Created) {
      result.TouchedIDs.push_back(report.ID);
    }
    for (const importer::Filled& report : result.Filled) {
      result.TouchedIDs.push_back(report.ID);
    }
  }
  return absl::OkStatus();
}

}  // namespace

std::string plural(int64_t count, std::string_view word) {
  const absl::string_view w(word.data(), word.size());
  // Only adds an "s", so it suits words with a regular plural; zero takes the plural too.
  return count == 1 ? absl::StrCat("1 ", w) : absl::StrCat(count, " ", w, "s");
}

std::string DisplayName(std::string_view format) {
  if (format == "csv") return "CSV";
  if (format == "ics") return "iCalendar";
  if (format == "json") return "interchange JSON";
  if (format == "text") return "text checklist";
  if (format == "todoist") return "Todoist CSV";
  // An unknown format appears in the label under its own name.
  return std::string(format);
}

ImportResult Import(const Store& store, const ImportRequest& request) {
  // 1. Environment.
  importer::Environment env;
  env.Today = request.Today;
  env.Timezone = request.Timezone;
  // Brings the option into the range of int before narrowing: -1 becomes 0, and 3,000,000,000
  // becomes 2,147,483,647.
  env.MaxDepth = static_cast<int>(std::clamp<int64_t>(
      store.options().MaxDepth, 0, std::numeric_limits<int>::max()));
  // 2. The file, before any lock.
  std::variant<importer::Source, importer::Refusal> read =
      internal::importRead(request.Source, env, request.Options);
  // 3. The lock.
  ImportResult result;
  absl::Status locked;
  // An apply holds the exclusive lock from reading the library to the commit, so the state its
  // token was checked against is the state it writes over. A preview only reads and shares the
  // lock.
  if (request.Apply) {
    locked = internal::withFileLock<LockKind::kExclusive>(
        store, [&](const internal::ExclusiveLockHeld& lock) {
          return importLocked(store, request, env, read, &lock, result);
        });
  } else {
    locked = internal::withFileLock<LockKind::kShared>(
        store, [&](const internal::LockHeld&) {
          // The null lock is what tells importLocked to skip the token check and stop after
          // planning.
          return importLocked(store, request, env, read, nullptr, result);
        });
  }
  // The read file holds every item: freed off this thread.
  pool::FreeLater(std::move(read));
  // Covers both a lock that could not be had and a library file that could not be read. Whatever
  // was put in `result` so far is dropped.
  if (!locked.ok()) {
    ImportResult unavailable;
    unavailable.Status = MutationStatus::kUnavailable;
    unavailable.Errors = {UnavailableMessage(locked)};
    return unavailable;
  }
  return result;
}

}  // namespace zorvil::store

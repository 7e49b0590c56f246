/*
 * Runs the steps of a rejoin under the store's file lock: shared for the review and the record
 * lookup, exclusive for the join and the undo. Review and join both go through planLocked, which
 * reads this device's files, checks the request and builds the plan; the join then tests that
 * plan, writes a journal record and installs the target. The undo starts from that record and puts
 * the earlier texts back through the same installer. Refusals inside the lock return OkStatus and
 * travel in the captured result, so a failed lock is answered separately as "unavailable".
 */
#include "store/rejoin.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/time/time.h"
#include "journal/journal.h"
#include "store/ids.h"
#include "store/known.h"
#include "store/library_lock.h"
#include "store/rejoin_planner.h"
#include "store/rejoin_stage.h"
#include "store/sync_library.h"

namespace zorvil::store {
namespace {

using internal::rejoinLocal;
using internal::rejoinPlan;
using internal::syncLibrary;

RejoinResult answer(std::string_view status) {
  RejoinResult out;
  out.Status = std::string(status);
  return out;
}

// RFC 3339 to whole seconds in the process's zone, "Z" when its offset
// is zero.
std::string rejoinTime(const Store& store) {
  const absl::Time now = internal::storeNow(store);
  const absl::TimeZone zone = absl::LocalTimeZone();
  // %Ez would write a zero offset as +00:00, hence the branch; an offset of 3600 seconds gives a
  // time ending in +01:00.
  if (zone.At(now).offset == 0) {
    return absl::FormatTime("%Y-%m-%dT%H:%M:%SZ", now, zone);
  }
  return absl::FormatTime("%Y-%m-%dT%H:%M:%S%Ez", now, zone);
}

bool detached(const Store& store) {
  const journal::History history = internal::journal(store).Load();
  return journal::DetachedFromSync(history.Cursor, history.States);
}

// Leaves out the pair's Revision, which RejoinJoin puts in the record separately.
journal::Snapshot textsOf(const SyncPair& pair) {
  return {pair.Live, pair.Archive};
}

// The review's first steps, shared with the join up to its planning: the
// answer is set when one of them decides.
struct planned {
  std::optional<RejoinResult> Answer;
  rejoinLocal Local;
  rejoinPlan Plan;
};

// The first check that fails decides the answer. The caller holds the lock, so the revision
// compared and the records planned from belong to one state of the files. The review asks for
// suggestions and skips the revision check; the join does the reverse.
planned planLocked(const Store& store, const internal::LockHeld& lock,
                   const RejoinRequest& request, bool suggest,
                   bool checkRevision) {
  planned out;
  out.Local = internal::readRejoinLocal(store, lock);
  if (out.Local.Status != internal::kRejoinOK) {
    out.Answer = answer(out.Local.Status);
    return out;
  }
  if (detached(store)) {
    out.Answer = answer("sync_detached");
    return out;
  }
  if (checkRevision && request.ExpectedRevision != out.Local.Revision) {
    out.Answer = answer("stale");
    return out;
  }
  const SyncPair& remote = request.Remote;
  std::optional<syncLibrary> library =
      internal::syncInput(store, remote.Live, remote.Archive, remote.Revision);
  if (!library) {
    out.Answer = answer("invalid");
    return out;
  }
  syncLibrary device = out.Local.Records;
  auto [status, plan] = internal::planRejoin(store, out.Local, device, *library,
                                             remote, request, suggest);
  // Plan is stored first and its review then handed to the answer, so a refusal by the planner
  // still shows the review. Plan.Review is moved from after that, so callers must look at Answer
  // before they use Plan.
  out.Plan = std::move(plan);
  if (status != internal::kRejoinOK) {
    out.Answer = answer(status);
    out.Answer->Review = std::move(out.Plan.Review);
  }
  return out;
}

}  // namespace

RejoinResult RejoinReview(const Store& store, const RejoinRequest& request) {
  RejoinResult result = answer("unavailable");
  const absl::Status locked = internal::withFileLock<LockKind::kShared>(
      store, [&](const internal::LockHeld& lock) {
        planned p = planLocked(store, lock, request, true, false);
        if (p.Answer) {
          result = *std::move(p.Answer);
        } else {
          result = answer(internal::kRejoinOK);
          result.Review = std::move(p.Plan.Review);
        }
        return absl::OkStatus();
      });
  if (!locked.ok()) return answer("unavailable");
  return result;
}

RejoinResult RejoinJoin(const Store& store, const RejoinRequest& request) {
  RejoinResult result = answer("unavailable");
  RejoinRequest asked = request;
  asked.Detail.clear();  // a join shows no field values
  const absl::Status locked = internal::withFileLock<LockKind::kExclusive>(
      store, [&](const internal::ExclusiveLockHeld& lock) {
        planned p = planLocked(store, lock, asked, false, true);
        if (p.Answer) {
          result = *std::move(p.Answer);
          return absl::OkStatus();
        }
        rejoinPlan& plan = p.Plan;
        const journal::Snapshot& local = p.Local.Texts;
        // Moved over before the checks below, so those refusals carry the fresh review and its
        // token.
        result.Review = std::move(plan.Review);
        if (!plan.Complete) {
          result.Status = "rejoin_unsettled";
          return absl::OkStatus();
        }
        // The left token belongs to the plan just made, so the join goes on only if the caller's
        // token matches the present plan.
        if (result.Review.Token != request.Token) {
          result.Status = "review_stale";
          return absl::OkStatus();
        }
        if (!plan.Ready) {
          result.Status = "rejoin_blocked";
          return absl::OkStatus();
        }
        journal::Rejoin record;
        record.Created = rejoinTime(store);
        const std::string target =
            internal::storeRevisionOf(store, plan.Target);
        // The time is part of the digest, so the same join repeated in a later second gets another
        // id.
        record.ID = journal::Digest(result.Review.Token + "\n" +
                                    record.Created + "\n" + target)
                        .substr(0, 16);
        record.Local.Revision = p.Local.Revision;
        record.Library.Revision = request.Remote.Revision;
        record.Target.Revision = target;
        for (const auto& [id, side] : plan.Chosen) {
          (side == internal::kSideDevice ? record.Device : record.FromLib)
              .push_back(id);
        }
        const journal::Journal history = internal::journal(store);
        // Recorded before the install: a failure here ends the join before any file is installed,
        // and once the files change the undo already has its record.
        if (!history.RecordRejoin(local, textsOf(request.Remote), plan.Target,
                                  record)) {
          result.Status = "unavailable";
          return absl::OkStatus();
        }
        // Set ahead of the write, so the answer names the record and the target pair even when the
        // install reports failure.
        result.Record = record.ID;
        result.Pair = {*plan.Target.Org, plan.Target.Archive.copy(), target};
        if (plan.Target == local) {
          // Nothing to write; the step still marks the synced line.
          result.Status =
              history.Record(internal::kSyncLabel, local, local, "", false)
                  ? "no_change"
                  : "unavailable";
          return absl::OkStatus();
        }
        result.Status = internal::installStaged(store, lock, local, plan.Staged,
                                                plan.Target)
                            ? "ok"
                            : "unavailable";
        return absl::OkStatus();
      });
  if (!locked.ok()) return answer("unavailable");
  return result;
}

std::pair<RejoinRecordInfo, std::string> RejoinRecord(const Store& store) {
  std::pair<RejoinRecordInfo, std::string> out{{}, "unavailable"};
  const absl::Status locked = internal::withFileLock<LockKind::kShared>(
      store, [&](const internal::LockHeld& lock) {
        std::optional<journal::Rejoin> record =
            internal::journal(store).LoadRejoin();
        if (!record) {
          out.second = "rejoin_missing";
          return absl::OkStatus();
        }
        const std::string current =
            internal::storeRevisionOf(store, store.FileSnapshot(lock));
        RejoinRecordInfo& info = out.first;
        info.ID = record->ID;
        info.Created = record->Created;
        info.LocalRevision = record->Local.Revision;
        info.LibraryRevision = record->Library.Revision;
        info.TargetRevision = record->Target.Revision;
        info.DeviceChosen = static_cast<int64_t>(record->Device.size());
        info.LibraryChosen = static_cast<int64_t>(record->FromLib.size());
        info.Restored = record->Restored;
        // RejoinRestore tests both conditions again. With a target revision of R1 and Restored
        // empty, files at R1 offer the undo; an edit that moves them to R2 withdraws it.
        info.UndoAvailable =
            record->Restored.empty() && current == record->Target.Revision;
        out.second = "ok";
        return absl::OkStatus();
      });
  if (!locked.ok()) return {{}, "unavailable"};
  return out;
}

RejoinResult RejoinRestore(const Store& store, std::string_view id,
                           std::string_view expectedRevision) {
  RejoinResult result = answer("unavailable");
  const absl::Status locked = internal::withFileLock<LockKind::kExclusive>(
      store, [&](const internal::ExclusiveLockHeld& lock) {
        const rejoinLocal local = internal::readRejoinLocal(store, lock);
        if (local.Status != internal::kRejoinOK) {
          result = answer(local.Status);
          return absl::OkStatus();
        }
        const journal::Journal history = internal::journal(store);
        std::optional<journal::Rejoin> record = history.LoadRejoin();
        if (!record || record->ID != id) {
          result = answer("rejoin_missing");
          return absl::OkStatus();
        }
        // The files must be at the revision the caller expects and at the one the join installed,
        // and the record must not be marked restored. Edits made since the join therefore stop the
        // undo instead of being overwritten.
        if (local.Revision != expectedRevision ||
            local.Revision != record->Target.Revision ||
            !record->Restored.empty()) {
          result = answer("stale");
          return absl::OkStatus();
        }
        journal::State stored;
        stored.OrgSHA = record->Local.OrgSHA;
        stored.ArchiveSHA = record->Local.ArchiveSHA;
        std::optional<journal::Snapshot> before = history.Content(stored);
        // The texts found must give the recorded revision again, or nothing is written. Org has to
        // be present because it is dereferenced from here on.
        if (!before || !before->Org ||
            internal::storeRevisionOf(store, *before) !=
                record->Local.Revision) {
          return absl::OkStatus();  // "unavailable"
        }
        result.Record = record->ID;
        result.Pair = {*before->Org, before->Archive.copy(),
                       record->Local.Revision};
        // A non-empty Restored makes RejoinRecord report no undo and a second RejoinRestore answer
        // "stale". Both calls come once the files hold the earlier texts, so a failed install does
        // not use up the undo.
        auto markRestored = [&] {
          record->Restored = rejoinTime(store);
          // The answer does not hang on this write.
          (void)history.WriteRejoin(*record);
        };
        // The files already hold the earlier texts, as after a join that answered "no_change", so
        // marking the record is the whole undo.
        if (*before == local.Texts) {
          markRestored();
          result.Status = "no_change";
          return absl::OkStatus();
        }
        std::optional<syncLibrary> back = internal::syncInput(
            store, *before->Org, before->Archive, record->Local.Revision);
        if (!back) return absl::OkStatus();
        // The way back moves tasks across the archive like the way there.
        internal::rejoinStage stage = internal::stageRejoin(
            store, *local.Records.Live, local.Records.Archive.get(),
            *back->Live, back->Archive.get());
        if (!stage.OK) return absl::OkStatus();
        std::optional<journal::Snapshot> staged;
        // Without staged texts the optional stays empty and installStaged is given just the final
        // ones.
        if (stage.Staged) staged = std::move(stage.Texts);
        if (!internal::installStaged(store, lock, local.Texts, staged,
                                     *before)) {
          return absl::OkStatus();
        }
        markRestored();
        result.Status = "ok";
        return absl::OkStatus();
      });
  if (!locked.ok()) return answer("unavailable");
  return result;
}

}  // namespace zorvil::store

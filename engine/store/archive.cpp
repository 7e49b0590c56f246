// The archive sweep writes the archive file first and the live file second;
// a failure between the two leaves copies in the archive that the next
// sweep over the same plan recognises, so it finishes the move.
#include "store/archive.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/str_join.h"
#include "atomic/atomic.h"
#include "pool/pool.h"
#include "record/record.h"
#include "store/archive_plan.h"
#include "store/commit.h"
#include "store/file_texts.h"
#include "store/ids.h"
#include "store/known.h"
#include "store/library_lock.h"
#include "store/lock.h"
#include "store/section_rules.h"
#include "store/sync_files.h"

namespace zorvil::store {

std::string_view RefusalText(ArchiveRefusal refusal) {
  switch (refusal) {
    case ArchiveRefusal::kNone:
      return "";
    case ArchiveRefusal::kUnavailable:
      return "unavailable";
    case ArchiveRefusal::kUnsupportedSchema:
      return "unsupported_schema";
    case ArchiveRefusal::kStoreInvalid:
      return "store_invalid";
    case ArchiveRefusal::kPreviewChanged:
      return "preview_changed";
    case ArchiveRefusal::kOpenDescendants:
      return "open_descendants";
    case ArchiveRefusal::kArchiveConflict:
      return "archive_conflict";
  }
  return "";
}

namespace internal {

std::vector<record::Record> knownRecords(const Store& store,
                                         const journal::FileText& text) {
  std::shared_ptr<KnownText> known = store.Known().OfOptional(text);
  std::shared_ptr<const std::vector<record::Record>> records =
      known ? known->Records() : nullptr;
  return records ? record::CloneAll(*records) : std::vector<record::Record>();
}

namespace {

constexpr std::string_view kSweepLabel = "archive sweep";

ArchiveResult refused(ArchiveRefusal refusal, ArchivePreview preview = {},
                      std::vector<std::string> details = {}) {
  ArchiveResult result;
  result.Refusal = refusal;
  result.Preview = std::move(preview);
  result.Details = std::move(details);
  return result;
}

ArchiveResult failed(ArchivePreview preview, std::string message,
                     RollbackStage stage) {
  ArchiveResult result;
  result.Failed = true;
  result.Preview = std::move(preview);
  result.RollbackMessage = std::move(message);
  result.RollbackStage = stage;
  return result;
}

bool samePlan(const ArchivePreview& given, const ArchivePreview& plan) {
  return given.Fingerprint == plan.Fingerprint &&
         given.CandidateIDs == plan.CandidateIDs;
}

ArchiveResult sweepLocked(const Store& store, const ExclusiveLockHeld& lock,
                          std::string_view date,
                          const std::optional<ArchivePreview>& given) {
  const std::shared_ptr<const journal::Snapshot> before_files =
      sharedFileSnapshot(store, lock);
  const journal::Snapshot& before = *before_files;
  if (!store.UnsupportedSchemaError().empty()) {
    return refused(ArchiveRefusal::kUnsupportedSchema);
  }
  // Held for the whole sweep, so that each text is parsed, validated and
  // hashed once: the checks below find these entries by their bytes.
  KnownTexts& known = store.Known();
  const std::shared_ptr<KnownText> live = known.OfOptional(before.Org);
  const std::shared_ptr<KnownText> archive_before =
      known.OfOptional(before.Archive);
  // The new texts share most lines with these: their checks take what
  // these checks find on those lines.
  for (const std::shared_ptr<KnownText>& text : {live, archive_before}) {
    if (text) text->KeepFindings();
  }
  // Both files are checked on the pool while the plan is made from the
  // live file's parse; the plan counts only when both pass.
  auto checked = [&store](const std::shared_ptr<KnownText>& text) {
    return pool::Background<bool>([&store, text] {
      return text == nullptr || text->Validation(store.Modes()).OK();
    });
  };
  pool::Background<bool> live_checked = checked(live);
  pool::Background<bool> archive_checked = checked(archive_before);
  std::shared_ptr<const std::vector<record::Record>> live_records =
      live ? live->Records() : nullptr;
  static const std::vector<record::Record> kNone;
  // Both arms name the records: a temporary in one would copy the other.
  ArchivePlan plan = archivePlanFor(live_records ? *live_records : kNone, date);
  // The plan rewrites both files whole, so a line either file cannot parse
  // would be lost: such a library is refused as the other writes refuse it.
  if (std::optional<std::string> message =
          createPreflightFailure(store, before)) {
    return refused(ArchiveRefusal::kStoreInvalid, {}, {*std::move(message)});
  }
  if (given && !samePlan(*given, plan.Preview)) {
    return refused(ArchiveRefusal::kPreviewChanged, std::move(plan.Preview));
  }
  if (plan.Preview.Blocked()) {
    return refused(ArchiveRefusal::kOpenDescendants, std::move(plan.Preview));
  }
  if (plan.Move.empty()) {
    ArchiveResult result;
    result.Preview = std::move(plan.Preview);
    result.StoreRevision = known.StoreRevision(live, archive_before);
    return result;
  }
  std::vector<record::Record> archive = knownRecords(store, before.Archive);
  if (archive.empty()) archive.push_back(metaRecord());
  RetryAnswer retry = archiveRetryState(archive, plan.Move);
  if (retry.State == RetryState::kConflict) {
    return refused(ArchiveRefusal::kArchiveConflict, std::move(plan.Preview),
                   std::move(retry.ConflictIDs));
  }
  // Both new texts are made before either file is written, so that what
  // the checks after the writes and the journal ask of all four texts is
  // worked out while the files are written. The archive is written first.
  const bool write_archive = retry.State == RetryState::kNoneArchived;
  std::shared_ptr<KnownText> archive_after = archive_before;
  if (write_archive) {
    for (const record::Record& r : plan.Move) {
      archive.push_back(record::Clone(r));
    }
    absl::StatusOr<std::shared_ptr<KnownText>> text =
        renderRecords(store, lock, archive_before, std::move(archive));
    if (!text.ok()) {
      return failed(std::move(plan.Preview),
                    std::string(text.status().message()),
                    RollbackStage::kWrite);
    }
    archive_after = *std::move(text);
  }
  absl::StatusOr<std::shared_ptr<KnownText>> live_after =
      renderRecords(store, lock, live, std::move(plan.Keep));
  auto learn = [&store](const std::shared_ptr<KnownText>& text) {
    return pool::Background<bool>([&store, text] {
      if (text) learnWritten(store, *text);
      return true;
    });
  };
  pool::Background<bool> archive_learnt = learn(archive_after);
  pool::Background<bool> live_learnt =
      learn(live_after.ok() ? *live_after : nullptr);
  pool::Background<std::string> revised([&] {
    return live_after.ok() ? known.StoreRevision(*live_after, archive_after)
                           : std::string();
  });
  // The journal hears of the sweep before either file is replaced.
  const journal::Journal history = journal(store);
  std::optional<journal::PendingStep> announced;
  if (live_after.ok()) {
    TextViews planned{(*live_after)->text(), std::nullopt};
    if (archive_after) planned.Archive = archive_after->text();
    absl::StatusOr<journal::PendingStep> step =
        history.Announce(kSweepLabel, viewsOf(before), planned, "", false);
    if (step.ok()) announced = *std::move(step);
  }
  if (write_archive) {
    if (absl::Status written =
            writeLibraryFile(store, store.Archive(), archive_after->text());
        !written.ok()) {
      return failed(std::move(plan.Preview), std::string(written.message()),
                    RollbackStage::kWrite);
    }
  }
  if (std::vector<std::string> missing =
          missingFromArchive(store, plan.Preview.CandidateIDs, archive_after);
      !missing.empty()) {
    return failed(
        std::move(plan.Preview),
        "archive write omitted moved ids: " + absl::StrJoin(missing, ", "),
        RollbackStage::kWrite);
  }
  if (!live_after.ok()) {
    return failed(std::move(plan.Preview),
                  std::string(live_after.status().message()),
                  RollbackStage::kWrite);
  }
  if (absl::Status written = atomic::Write(store.Org(), (*live_after)->text());
      !written.ok()) {
    return failed(std::move(plan.Preview), std::string(written.message()),
                  RollbackStage::kWrite);
  }
  // Most often the files hold what was just written and are not read into
  // memory again; otherwise they are checked as they are.
  TextViews written{(*live_after)->text(), std::nullopt};
  if (archive_after) written.Archive = archive_after->text();
  std::shared_ptr<const journal::Snapshot> reread;
  if (!filesReadAs(store, lock, written)) {
    reread = sharedFileSnapshot(store, lock);
    written = viewsOf(*reread);
  }
  if (std::string message = postWriteFailure(store, lock, written);
      !message.empty()) {
    ArchiveResult result = failed(std::move(plan.Preview), std::move(message),
                                  RollbackStage::kValidation);
    if (absl::Status restored = restore(store, lock, before); !restored.ok()) {
      result.RollbackMessage += "; rollback failed: ";
      result.RollbackMessage += std::string(restored.message());
    }
    return result;
  }
  if (!announced || reread != nullptr || !history.Complete(*announced).ok()) {
    history.Withdraw();
    history.RecordViews(kSweepLabel, viewsOf(before), written, "", false);
  }
  ArchiveResult result;
  result.Roots = plan.Preview.Roots;
  result.Preview = std::move(plan.Preview);
  result.StoreRevision =
      reread ? storeRevisionOf(store, *reread) : revised.Get();
  return result;
}

}  // namespace

std::vector<std::string> missingFromArchive(
    const Store& store, const std::vector<std::string>& ids,
    const std::shared_ptr<KnownText>& written) {
  std::shared_ptr<KnownText> known =
      written && verifiedSyncFile(store.Archive(), written->text())
          ? written
          : store.Known().OfOptional(readOptional(store.Archive()));
  std::shared_ptr<const std::vector<record::Record>> archive =
      known ? known->Records() : nullptr;
  absl::flat_hash_set<std::string> held;
  if (archive) {
    held.reserve(archive->size());
    for (const record::Record& r : *archive) held.insert(r.String("id"));
  }
  std::vector<std::string> missing;
  for (const std::string& id : ids) {
    if (!held.contains(id)) missing.push_back(id);
  }
  return missing;
}

}  // namespace internal

ArchivePreview ArchivePreviewFor(const Store& store, std::string_view date) {
  ArchivePreview preview;
  const absl::Status locked = internal::withFileLock<LockKind::kShared>(
      store, [&](const internal::LockHeld& lock) {
        const journal::Snapshot texts = store.FileSnapshot(lock);
        std::shared_ptr<internal::KnownText> live =
            store.Known().OfOptional(texts.Org);
        std::shared_ptr<const std::vector<record::Record>> records =
            live ? live->Records() : nullptr;
        static const std::vector<record::Record> kNone;
        preview =
            internal::archivePlanFor(records ? *records : kNone, date).Preview;
        preview.StoreRevision = internal::storeRevisionOf(store, texts);
        return absl::OkStatus();
      });
  if (!locked.ok()) {
    preview = ArchivePreview();
    preview.Unavailable = UnavailableMessage(locked);
  }
  return preview;
}

ArchiveResult ArchiveSweep(const Store& store, std::string_view date,
                           const std::optional<ArchivePreview>& preview) {
  std::optional<ArchiveResult> result;
  const absl::Status locked = internal::withFileLock<LockKind::kExclusive>(
      store, [&](const internal::ExclusiveLockHeld& lock) {
        result = internal::sweepLocked(store, lock, date, preview);
        return absl::OkStatus();
      });
  if (result) return *std::move(result);
  return internal::refused(ArchiveRefusal::kUnavailable, {},
                           {UnavailableMessage(locked)});
}

}  // namespace zorvil::store

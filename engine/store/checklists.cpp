// The checklist migrations. Unlike the other writes they install each
// changed file themselves, read it back, validate, record the undo step,
// and put both files back exactly when any of that fails.
#include "store/checklists.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/match.h"
#include "checklist/checklist.h"
#include "json/text.h"
#include "pool/pool.h"
#include "record/record.h"
#include "store/checklist_migration.h"
#include "store/commit.h"
#include "store/file_texts.h"
#include "store/ids.h"
#include "store/known.h"
#include "store/library_lock.h"
#include "store/lock.h"
#include "store/restore_plan.h"
#include "store/sync_files.h"
#include "store/values.h"
#include "store/write_frame.h"

namespace zorvil::store {
namespace internal {

using record::Record;

namespace {

// Given for a missing live file as well as for a live or archive text that fails validation, in
// each case before anything is written.
constexpr char kNotClean[] =
    "the task file does not check clean — run `zorvil check`";
constexpr char kPutBack[] =
    "the migration could not be written with an undo step; the files are as "
    "they were";
constexpr char kNotPutBack[] =
    "the migration failed and the files could not be put back exactly — run "
    "`zorvil check` and restore from a backup if needed";

bool isTask(const Record& r) { return stringField(r, "type") == "task"; }

}  // namespace

// A task ends up converted, skipped because its check lines make no valid checklist, or passed
// over and named in neither list. Only a converted one has its fields changed, so a skipped task
// keeps its body as it was.
Migrated migrateRecords(std::vector<Record>& records) {
  Migrated out;
  for (Record& r : records) {
    // Presence counts, not content: a task with a null checklist is passed over too, and a second
    // run leaves alone what the first one converted.
    if (!isTask(r) || r.Has("checklist")) continue;
    checklist::FromBodyResult found =
        checklist::FromBody(stringField(r, "body"));
    if (!found.OK) {
      out.SkippedIDs.push_back(stringField(r, "id"));
      continue;
    }
    if (found.Items.empty()) continue;
    r.Set("checklist", checklist::Encode(found.Items));
    // A body of check lines alone, such as "- [ ] a\n- [X] b", leaves no text over, and the field
    // is then removed instead of being kept as an empty string.
    if (found.Body.empty()) {
      r.Delete("body");
    } else {
      r.SetString("body", found.Body);
    }
    out.MigratedIDs.push_back(stringField(r, "id"));
  }
  return out;
}

std::pair<std::string, bool> cancelledTitle(const checklist::Item& entry) {
  if (entry.IsHeading() || !entry.Done) return {"", false};
  const std::string_view title = entry.Title;
  // The leading space belongs to the suffix, so "x(cancelled)" does not qualify.
  for (std::string_view suffix : {" (canceled)", " (cancelled)"}) {
    // The suffix is ASCII: no other character lower-cases into it.
    if (!absl::EndsWithIgnoreCase(
            absl::string_view(title.data(), title.size()),
            absl::string_view(suffix.data(), suffix.size()))) {
      continue;
    }
    // The match is ASCII, so the suffix length is also the number of bytes to cut. "Call
    // (Cancelled)" has 17 bytes; less 12 that leaves "Call ", which is trimmed to "Call".
    const std::string_view rest =
        json::TrimUnicodeSpace(title.substr(0, title.size() - suffix.size()));
    // A title that is nothing but the suffix would end up empty, so the entry stays checked as it
    // is.
    if (rest.empty()) return {"", false};
    return {std::string(rest), true};
  }
  return {"", false};
}

Migrated cancelSuffixedRecords(std::vector<Record>& records) {
  Migrated out;
  for (Record& r : records) {
    if (!isTask(r)) continue;
    std::optional<std::string_view> raw = r.Get("checklist");
    if (!raw) continue;
    checklist::Parsed parsed = checklist::Parse(*raw);
    // One bad entry holds back the whole task, even when another entry in the list qualifies.
    if (!parsed.Errors.empty()) {
      out.SkippedIDs.push_back(stringField(r, "id"));
      continue;
    }
    bool changed = false;
    for (checklist::Item& entry : parsed.Items) {
      // The pair is a local copy, so its title can be moved into the entry below.
      auto [title, ok] = cancelledTitle(entry);
      if (!ok) continue;
      entry.Title = std::move(title);
      entry.Done = false;
      entry.Cancelled = true;
      changed = true;
    }
    // Without a qualifying entry the checklist is not encoded again and keeps its text as read.
    if (!changed) continue;
    r.Set("checklist", checklist::Encode(parsed.Items));
    out.MigratedIDs.push_back(stringField(r, "id"));
  }
  return out;
}

// Success needs every changed file written and read back, the pair validated, and the undo step
// recorded, in that order. A failure at any point ends in one attempt to put both old texts back.
Installed installChecked(const Store& store, const ExclusiveLockHeld& lock,
                         const journal::Snapshot& old_texts,
                         const TextViews& new_texts, std::string_view label) {
  auto view = [](const journal::FileText& text) { return text.view(); };
  // Made before the first file is touched, while Done comes only after both files are in place and
  // have passed their check.
  AnnouncedStep step(store, lock, label, viewsOf(old_texts), new_texts);
  auto install = [&]() {
    for (const auto& [path, was, now] :
         {std::tuple{&store.Archive(), view(old_texts.Archive),
                     new_texts.Archive},
          std::tuple{&store.Org(), view(old_texts.Org), new_texts.Org}}) {
      // Equal texts are not rewritten. Two nones are equal as well, so a library without an
      // archive does not get one.
      if (was == now) continue;
      if (!restoreFile(store, *path, now).ok() ||
          !verifiedSyncFile(*path, now)) {
        return false;
      }
    }
    if (!postWriteFailure(store, lock, new_texts).empty()) return false;
    return step.Done();
  };
  // Restored is set on success too, so a caller has to look at Installed first, as migrateTasks
  // does.
  if (install()) return {true, true};
  return {restoredExactly(store, lock, old_texts), false};
}

namespace {

MutationResult refusal(MutationStatus status, std::string message) {
  MutationResult result;
  result.Status = status;
  if (!message.empty()) result.Errors.push_back(std::move(message));
  return result;
}

// One file converted: its new text when the conversion changed anything.
struct FileMigration {
  // Filled in even when Text is null: a file with skipped tasks only still reports them.
  Migrated IDs;
  std::shared_ptr<KnownText> Text;  // null when unchanged
  absl::Status Error;               // the writer's
};

// Works in memory only; the caller installs the text. A null `known`, which stands for a missing
// archive, gives an empty result without an error.
FileMigration migrateFile(const Store& store,
                          const std::shared_ptr<KnownText>& known,
                          Migration migration) {
  FileMigration out;
  std::shared_ptr<const std::vector<Record>> was =
      known ? known->Records() : nullptr;
  if (was == nullptr) return out;
  // The parsed records are shared and const, and the stamping below needs the old ones to compare
  // with, so the conversion gets its own copies.
  std::vector<Record> records = record::CloneAll(*was);
  out.IDs = migration(records);
  if (out.IDs.MigratedIDs.empty()) return out;
  // Has to come before rendering, or the new text would lack the new stamps.
  stampChangedTasks(store, *was, records);
  absl::StatusOr<std::string> text = renderFrom(known, records);
  if (!text.ok()) {
    out.Error = text.status();
    return out;
  }
  // The install validates this entry's parse, which keeps these records.
  out.Text = store.Known().Shared(
      std::make_shared<const std::string>(*std::move(text)));
  // Moves the records away, so it must follow the last use of them in rendering.
  out.Text->Written(std::move(records));
  return out;
}

}  // namespace

// Everything from the first read to the final read-back happens under one exclusive lock. Both
// files are validated and converted in memory before either is written, so each refusal up to that
// point leaves the library untouched.
MutationResult migrateTasks(const Store& store, std::string_view label,
                            Migration migration) {
  return underWriteLock(store, [&](const ExclusiveLockHeld& lock) {
    if (std::optional<MutationResult> refused = schemaRefusal(store)) {
      return *std::move(refused);
    }
    absl::StatusOr<std::string> live_text = readFile(store.Org());
    // A missing file is let through here and told apart further down: a missing archive is normal,
    // a missing live file is refused. Other read errors answer that the store is unavailable.
    if (!live_text.ok() && !absl::IsNotFound(live_text.status())) {
      return unavailableResult(live_text.status());
    }
    absl::StatusOr<std::string> archive_text = readFile(store.Archive());
    if (!archive_text.ok() && !absl::IsNotFound(archive_text.status())) {
      return unavailableResult(archive_text.status());
    }
    if (!live_text.ok()) {
      return refusal(MutationStatus::kStoreInvalid, kNotClean);
    }
    journal::Snapshot before;
    before.Org = *std::move(live_text);
    if (archive_text.ok()) before.Archive = *std::move(archive_text);
    store.Known().Budget(snapshotBytes(before));
    const std::shared_ptr<KnownText> live = store.Known().Of(*before.Org);
    const std::shared_ptr<KnownText> archive =
        store.Known().OfOptional(before.Archive);
    {
      pool::Background<bool> archive_clean([&] {
        return archive == nullptr || archive->Validation(store.Modes()).OK();
      });
      const bool live_clean = live->Validation(store.Modes()).OK();
      if (!live_clean || !archive_clean.Get()) {
        return refusal(MutationStatus::kStoreInvalid, kNotClean);
      }
    }
    // The conversion can run on both files at the same time, so a migration must not change
    // anything outside the records it is handed.
    pool::Background<FileMigration> archive_done(
        [&] { return migrateFile(store, archive, migration); });
    FileMigration live_done = migrateFile(store, live, migration);
    FileMigration& archive_migrated = archive_done.Get();
    // Both conversions are finished by now, and an error in one stops the write of both.
    for (const FileMigration* file : {&live_done, &archive_migrated}) {
      if (!file->Error.ok()) {
        return refusal(MutationStatus::kInvalid,
                       std::string(file->Error.message()));
      }
    }
    MutationResult result;
    for (const FileMigration* file : {&live_done, &archive_migrated}) {
      result.TouchedIDs.insert(result.TouchedIDs.end(),
                               file->IDs.MigratedIDs.begin(),
                               file->IDs.MigratedIDs.end());
      result.Summary.SkippedIDs.insert(result.Summary.SkippedIDs.end(),
                                       file->IDs.SkippedIDs.begin(),
                                       file->IDs.SkippedIDs.end());
    }
    // Skipped tasks alone do not cause a write. Their ids are still reported, with the revision of
    // the texts just read and no read snapshot.
    if (result.TouchedIDs.empty()) {
      result.Status = MutationStatus::kNoChange;
      result.StoreRevision = storeRevisionOf(store, before);
      return result;
    }
    // These are views into `before` and the converted texts, which must outlive the install. A
    // file without a new text keeps its old view, which the install recognizes as unchanged.
    TextViews after = viewsOf(before);
    if (live_done.Text) after.Org = live_done.Text->text();
    if (archive_migrated.Text) after.Archive = archive_migrated.Text->text();
    const Installed installed =
        installChecked(store, lock, before, after, label);
    if (installed.Installed) {
      result.Status = MutationStatus::kOK;
      std::tie(result.ReadSnapshot, result.StoreRevision) =
          readAfterWrite(store, lock, after, nullptr, nullptr);
      return result;
    }
    // Starts from a fresh result, so the ids collected above are not reported as touched when the
    // old texts are back.
    if (installed.Restored) {
      MutationResult failed = refusal(MutationStatus::kStoreInvalid, kPutBack);
      failed.RolledBack = true;
      failed.RollbackStage = RollbackStage::kWrite;
      return failed;
    }
    return refusal(MutationStatus::kUnavailable, kNotPutBack);
  });
}

}  // namespace internal

MutationResult MigrateChecklists(const Store& store) {
  return internal::migrateTasks(store, "migrate checklists",
                                internal::migrateRecords);
}

// A converted entry is no longer checked, so a second run does not pick it up again.
MutationResult MigrateCancelledChecklistItems(const Store& store) {
  return internal::migrateTasks(store, "convert cancelled checklist items",
                                internal::cancelSuffixedRecords);
}

}  // namespace zorvil::store

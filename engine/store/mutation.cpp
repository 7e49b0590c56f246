// The one write path of the live file: whole-file rules, update stamps, the
// atomic write, validation with rollback of both files, one undo step and a
// fresh read for the reply.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/functional/function_ref.h"
#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "atomic/atomic.h"
#include "check/check.h"
#include "pool/pool.h"
#include "pool/spare.h"
#include "record/record.h"
#include "store/commit.h"
#include "store/file_texts.h"
#include "store/ids.h"
#include "store/known.h"
#include "store/library_lock.h"
#include "store/outline.h"
#include "store/read_frame.h"
#include "store/read_memo.h"
#include "store/store.h"
#include "store/values.h"

namespace zorvil::store::internal {

using record::Record;

namespace {

// What a plan that only added records knows of them: `planned` is `was`
// with `Count` new records from `At` on, every other record kept as it was
// and in its order.
struct Inserted {
  size_t At = 0;
  size_t Count = 0;
};

MutationResult refusal(MutationStatus status, std::string message) {
  MutationResult result;
  result.Status = status;
  result.Errors = {std::move(message)};
  return result;
}

bool stampIgnored(const json::Field& f) {
  return f.Key == "updated" || f.Key == "line";
}

// The fields stampSemantics keeps are the same, key and raw value, in order.
// When they are, `same_updated` says whether the first "updated" of each is
// the same raw value, or neither has one.
bool sameStampFields(const std::vector<json::Field>& a,
                     const std::vector<json::Field>& b, bool& same_updated) {
  const json::Field* a_updated = nullptr;
  const json::Field* b_updated = nullptr;
  auto skip = [](const std::vector<json::Field>& fields, size_t& k,
                 const json::Field*& updated) {
    for (; k < fields.size() && stampIgnored(fields[k]); ++k) {
      if (updated == nullptr && fields[k].Key == "updated") {
        updated = &fields[k];
      }
    }
  };
  size_t i = 0;
  size_t j = 0;
  while (true) {
    skip(a, i, a_updated);
    skip(b, j, b_updated);
    if (i == a.size() || j == b.size()) {
      if (i != a.size() || j != b.size()) return false;
      same_updated =
          a_updated == nullptr
              ? b_updated == nullptr
              : b_updated != nullptr && a_updated->Value == b_updated->Value;
      return true;
    }
    if (a[i].Key != b[j].Key || a[i].Value != b[j].Value) return false;
    ++i;
    ++j;
  }
}

// Whether the current live file holds an id that the live file before did
// not and the archive before did. `ids` gives a text's ids in file order.
template <typename Texts, typename IDs>
bool archiveFirst(const Texts& current, const Texts& before, IDs ids) {
  const std::vector<std::string> now = ids(current.Org);
  if (now.empty()) return false;
  const std::vector<std::string> was = ids(before.Org);
  const absl::flat_hash_set<std::string_view> was_set(was.begin(), was.end());
  absl::flat_hash_set<std::string_view> added;
  for (const std::string& id : now) {
    if (!was_set.contains(id)) added.insert(id);
  }
  if (added.empty()) return false;
  for (const std::string& id : ids(before.Archive)) {
    if (added.contains(id)) return true;
  }
  return false;
}

// The writer's text of the plan; the lines of records the plan kept are
// taken from the rendering of `was` when the store has it. `inserted`, when
// given, names the only records the plan did not keep; `same`, when given,
// records known to have the fields of the record at their place in `was`.
absl::StatusOr<std::string> render(const Store& store,
                                   const journal::Snapshot& before,
                                   const std::vector<Record>& was,
                                   const std::vector<Record>& planned,
                                   const Inserted* inserted,
                                   const std::vector<char>* same) {
  std::shared_ptr<KnownText> known = store.Known().OfOptional(before.Org);
  if (known != nullptr && known->RecordsIfParsed().get() == &was) {
    absl::StatusOr<std::string_view> text = known->CanonicalText();
    if (text.ok() && inserted != nullptr) {
      return renderInserted(was, *text, planned, inserted->At, inserted->Count);
    }
    if (text.ok()) return renderAgainst(was, *text, planned, same);
  }
  return record::Dump(planned);
}

// Whether the stamp pass and the newer-value guard would find every record
// the plan kept unchanged, so that only the new ones need them. They look
// each planned record up by its id in `was`: that finds the record it was
// copied from when every id in `was` is its own, which its check makes
// sure of for tasks and sections (a meta record, on line 1 alone, must
// carry none), and when no new record takes an id `was` holds.
// Whether `was` is the parse of the live text read, which passed its check,
// so that each id in it is the id of one record.
bool ownIDs(const Store& store, const std::shared_ptr<KnownText>& known,
            const std::vector<Record>& was) {
  if (known == nullptr || known->RecordsIfParsed().get() != &was ||
      !known->Validation(store.Modes()).OK()) {
    return false;
  }
  return was.empty() || stringField(was.front(), "type") != "meta" ||
         stringField(was.front(), "id").empty();
}

bool insertsOnly(const Store& store, const journal::Snapshot& before,
                 const std::vector<Record>& was,
                 std::span<const Record> added) {
  if (was.empty()) return true;
  const std::shared_ptr<KnownText> known = store.Known().OfOptional(before.Org);
  if (!ownIDs(store, known, was)) return false;
  const std::shared_ptr<const std::vector<std::string>> ids = known->IDs();
  for (const Record& r : added) {
    const std::string id = stringField(r, "id");
    if (!id.empty() && std::find(ids->begin(), ids->end(), id) != ids->end()) {
      return false;
    }
  }
  return true;
}

// The same of a plan that says so.
bool onlyInsertedChange(const Store& store, const journal::Snapshot& before,
                        const std::vector<Record>& was,
                        const std::vector<Record>& planned,
                        const Inserted& inserted) {
  if (inserted.At > was.size() ||
      planned.size() != was.size() + inserted.Count) {
    return false;
  }
  return insertsOnly(
      store, before, was,
      std::span<const Record>(planned).subspan(inserted.At, inserted.Count));
}

// stampChangedTasks of such a plan: each new task is stamped.
void stampInserted(const Store& store, std::span<Record> added) {
  std::optional<std::string> stamp;
  for (Record& r : added) {
    if (stringField(r, "type") != "task") continue;
    if (!stamp) stamp = FormatStamp(storeNow(store), store.options().Device);
    r.SetString("updated", *stamp);
  }
}

// stampChangedTasks of a plan that replaced `was` with `planned` and kept
// every other record, the ids all their own.
void stampReplaced(const Store& store, const Record& was, Record& planned) {
  if (stringField(planned, "type") != "task") return;
  bool same_updated = false;
  if (sameStampFields(was.Fields, planned.Fields, same_updated) ||
      stampSemantics(was.Fields, was.Line) ==
          stampSemantics(planned.Fields, planned.Line)) {
    return;
  }
  planned.SetString("updated",
                    FormatStamp(storeNow(store), store.options().Device));
}

// The live text as read, when it is the rendering of its records line for
// line; null otherwise.
std::shared_ptr<KnownText> renderedAsRead(const Store& store,
                                          const journal::Snapshot& before,
                                          const std::vector<Record>& was) {
  std::shared_ptr<KnownText> known = store.Known().OfOptional(before.Org);
  if (known == nullptr || known->RecordsIfParsed().get() != &was) {
    return nullptr;
  }
  absl::StatusOr<std::string_view> canonical = known->CanonicalText();
  if (!canonical.ok() || canonical->data() != known->text().data() ||
      canonical->size() != known->text().size()) {
    return nullptr;
  }
  return known;
}

MutationResult commit(const Store& store, const ExclusiveLockHeld& lock,
                      const journal::Snapshot& before,
                      const std::vector<Record>& was,
                      std::vector<Record> planned, std::string_view label,
                      bool repair, std::string_view coalesce_key,
                      const Inserted* inserted, std::vector<char>* same);

// `answered`, when given, is the place in the new records of the task the
// answer will name.
MutationResult writeCommitted(const Store& store, const ExclusiveLockHeld& lock,
                              const journal::Snapshot& before,
                              std::string_view label, bool repair,
                              std::string_view coalesce_key,
                              const std::shared_ptr<KnownText>& after,
                              std::optional<size_t> answered = std::nullopt);

}  // namespace

std::optional<MutationResult> planRefusal(const std::vector<Record>& planned) {
  std::optional<check::Entry> problem = check::FlowProblem(planned);
  if (!problem) problem = check::ChainProblem(planned);
  if (!problem) return std::nullopt;
  return refusal(MutationStatus::kInvalid, problem->Message);
}

std::string stampSemantics(const std::vector<json::Field>& fields,
                           int64_t line) {
  Record copy;
  copy.Line = line;
  for (const json::Field& f : fields) {
    if (!stampIgnored(f)) copy.Fields.push_back(f);
  }
  absl::StatusOr<std::string> text = record::DumpRecord(copy);
  if (!text.ok()) return std::string("\0unrepresentable", 16);
  return *std::move(text);
}

absl::Status writeLibraryFile(const Store& store, const std::string& path,
                              std::string_view text) {
  std::optional<mode_t> mode;
  struct stat st;
  if (path != store.Org() && stat(path.c_str(), &st) != 0 && errno == ENOENT) {
    mode = liveFileMode(store);
  }
  return atomic::Write(path, text, mode);
}

absl::Status restoreFile(const Store& store, const std::string& path,
                         const std::optional<std::string_view>& text) {
  if (text.has_value()) return writeLibraryFile(store, path, *text);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return absl::OkStatus();
  if (unlink(path.c_str()) != 0) {
    return absl::ErrnoToStatus(errno, "remove " + path);
  }
  return absl::OkStatus();
}

namespace {

// A write that failed after touching the files: restores `before` and
// answers `status` with the message and stage; when the restore fails too
// the result does not claim a rollback and carries the restore's error.
MutationResult rollbackResult(const Store& store, const ExclusiveLockHeld& lock,
                              const journal::Snapshot& before,
                              MutationStatus status, std::string message,
                              RollbackStage stage) {
  MutationResult result = refusal(status, std::move(message));
  result.RollbackStage = stage;
  if (absl::Status restored = restore(store, lock, before); restored.ok()) {
    result.RolledBack = true;
  } else {
    result.Errors.push_back(
        absl::StrCat("rollback failed: ", restored.message()));
  }
  return result;
}

// Writes `text`, rendered for a plan whose record `at` the answer names,
// or rolls back when it could not be rendered; `made` tells the new text's
// entry what it was made of before anything reads it.
MutationResult writeRendered(const Store& store, const ExclusiveLockHeld& lock,
                             const journal::Snapshot& before,
                             std::string_view label, bool repair,
                             std::string_view coalesce_key,
                             absl::StatusOr<std::string> text, size_t at,
                             absl::FunctionRef<void(KnownText&)> made) {
  if (!text.ok()) {
    return rollbackResult(store, lock, before, MutationStatus::kUnavailable,
                          std::string(text.status().message()),
                          RollbackStage::kWrite);
  }
  const std::shared_ptr<KnownText> after = store.Known().Shared(
      std::make_shared<const std::string>(*std::move(text)));
  made(*after);
  return writeCommitted(store, lock, before, label, repair, coalesce_key, after,
                        at);
}

// Writes `text`, the known live text with `replaced` records at `at` given
// way to `records`. The new text's records are the kept ones around
// `records`, made on the pool while the files are written.
MutationResult writeSpliced(const Store& store, const ExclusiveLockHeld& lock,
                            const journal::Snapshot& before,
                            std::string_view label, bool repair,
                            std::string_view coalesce_key,
                            const std::shared_ptr<KnownText>& known,
                            absl::StatusOr<std::string> text, size_t at,
                            size_t replaced, std::vector<Record> records) {
  return writeRendered(store, lock, before, label, repair, coalesce_key,
                       std::move(text), at, [&](KnownText& after) {
                         after.WrittenSpliced(known, at, replaced,
                                              std::move(records));
                       });
}

}  // namespace

MutationResult commitRepair(const Store& store, const ExclusiveLockHeld& lock,
                            const journal::Snapshot& before,
                            std::vector<Record> planned, std::string_view label,
                            bool repair, std::string_view coalesce_key) {
  // Taken under the write lock, so it is the live file being replaced.
  std::shared_ptr<KnownText> was = store.Known().OfOptional(before.Org);
  std::shared_ptr<const std::vector<Record>> records =
      was ? was->Records() : nullptr;
  if (!records) records = std::make_shared<const std::vector<Record>>();
  return commitRepair(store, lock, before, *records, std::move(planned), label,
                      repair, coalesce_key);
}

MutationResult commitRepair(const Store& store, const ExclusiveLockHeld& lock,
                            const journal::Snapshot& before,
                            const std::vector<Record>& was,
                            std::vector<Record> planned, std::string_view label,
                            bool repair, std::string_view coalesce_key) {
  return commit(store, lock, before, was, std::move(planned), label, repair,
                coalesce_key, nullptr, nullptr);
}

MutationResult commitRepair(const Store& store, const ExclusiveLockHeld& lock,
                            const journal::Snapshot& before,
                            const std::vector<Record>& was,
                            std::vector<Record> planned, std::string_view label,
                            bool repair, std::string_view coalesce_key,
                            KeptInPlace kept) {
  return commit(store, lock, before, was, std::move(planned), label, repair,
                coalesce_key, nullptr, &kept.Same);
}

MutationResult commitRepair(const Store& store, const ExclusiveLockHeld& lock,
                            const journal::Snapshot& before,
                            const std::vector<Record>& was,
                            std::string_view label, bool repair,
                            std::string_view coalesce_key, Added added) {
  const size_t at = added.At;
  const size_t count = added.Records.size();
  // Over a live text that is its records' rendering and passed its check,
  // the new text is that text with the new lines put in, and the records
  // kept are neither copied nor compared here.
  const bool inserts_only = !was.empty() && at <= was.size() &&
                            insertsOnly(store, before, was, added.Records);
  std::shared_ptr<KnownText> known =
      inserts_only ? renderedAsRead(store, before, was) : nullptr;
  // Over one the writer renders otherwise, such as a file it did not
  // write, the new text is that rendering with the new lines put in: the
  // records kept are not copied, and the new text is read as it stands,
  // which a text rewritten line by line needs anyway.
  if (inserts_only && known == nullptr) {
    const std::shared_ptr<KnownText> live =
        store.Known().OfOptional(before.Org);
    if (absl::StatusOr<std::string_view> rendering = live->CanonicalText();
        rendering.ok()) {
      if (std::optional<check::Entry> problem =
              check::InsertionProblem(was, at, added.Records)) {
        return refusal(MutationStatus::kInvalid, problem->Message);
      }
      stampInserted(store, added.Records);
      // The rendering becomes the new text: the text it was made for is
      // replaced, and nothing asks for its rendering again.
      std::optional<std::string> own = live->TakeRendering();
      absl::StatusOr<std::string> text =
          own && own->data() == rendering->data()
              ? renderInserted(*std::move(own), at, added.Records)
              : renderInserted(*rendering, at, added.Records);
      // The new text's parse is its own: the records read need not outlive
      // the rendering.
      added.Was.reset();
      return writeRendered(store, lock, before, label, repair, coalesce_key,
                           std::move(text), at,
                           [&](KnownText& after) { after.WrittenOver(live); });
    }
  }
  if (known == nullptr) {
    // The copy is mostly allocation from the process's one heap arena: on
    // the pool it only pays while other requests compete for that arena.
    std::vector<Record> planned =
        othersAtLock() ? record::CloneAll(was) : std::vector<Record>(was);
    planned.insert(planned.begin() + static_cast<std::ptrdiff_t>(at),
                   std::make_move_iterator(added.Records.begin()),
                   std::make_move_iterator(added.Records.end()));
    const Inserted inserted{at, count};
    return commit(store, lock, before, was, std::move(planned), label, repair,
                  coalesce_key, &inserted, nullptr);
  }
  if (std::optional<check::Entry> problem =
          check::InsertionProblem(was, at, added.Records)) {
    return refusal(MutationStatus::kInvalid, problem->Message);
  }
  stampInserted(store, added.Records);
  absl::StatusOr<std::string> text =
      renderInserted(known->text(), at, added.Records);
  added.Was.reset();
  return writeSpliced(store, lock, before, label, repair, coalesce_key, known,
                      std::move(text), at, 0, std::move(added.Records));
}

MutationResult commitRepair(const Store& store, const ExclusiveLockHeld& lock,
                            const journal::Snapshot& before,
                            const std::vector<Record>& was,
                            std::string_view label, bool repair,
                            std::string_view coalesce_key, Replaced replaced) {
  const size_t at = replaced.At;
  if (at >= was.size()) {
    return refusal(MutationStatus::kUnavailable,
                   "the records hold no record at the place planned");
  }
  Record& record = replaced.Record;
  const std::string id = stringField(record, "id");
  // Over a live text that is its records' rendering and passed its check,
  // the new text is that text with the one line replaced, and the records
  // kept are neither copied nor compared here.
  std::shared_ptr<KnownText> known =
      !id.empty() && stringField(was[at], "id") == id &&
              ownIDs(store, store.Known().OfOptional(before.Org), was)
          ? renderedAsRead(store, before, was)
          : nullptr;
  if (known == nullptr) {
    std::vector<Record> planned =
        othersAtLock() ? record::CloneAll(was) : std::vector<Record>(was);
    planned[at] = std::move(record);
    std::vector<char> same(planned.size(), 1);
    same[at] = 0;
    return commit(store, lock, before, was, std::move(planned), label, repair,
                  coalesce_key, nullptr, &same);
  }
  if (std::optional<check::Entry> problem =
          check::ReplacementProblem(was, at, record)) {
    return refusal(MutationStatus::kInvalid, problem->Message);
  }
  // The guard reads a record by its id, which no other record has.
  if (std::optional<check::Entry> problem = check::NewerValueProblem(
          std::vector<Record>{was[at]}, std::vector<Record>{record})) {
    return refusal(MutationStatus::kInvalid, problem->Message);
  }
  stampReplaced(store, was[at], record);
  absl::StatusOr<std::string> text = renderReplaced(known->text(), at, record);
  replaced.Was.reset();
  std::vector<Record> added;
  added.push_back(std::move(record));
  return writeSpliced(store, lock, before, label, repair, coalesce_key, known,
                      std::move(text), at, 1, std::move(added));
}

namespace {

MutationResult commit(const Store& store, const ExclusiveLockHeld& lock,
                      const journal::Snapshot& before,
                      const std::vector<Record>& was,
                      std::vector<Record> planned, std::string_view label,
                      bool repair, std::string_view coalesce_key,
                      const Inserted* inserted, std::vector<char>* same) {
  if (std::optional<MutationResult> refused = planRefusal(planned)) {
    return *std::move(refused);
  }
  if (inserted != nullptr &&
      !onlyInsertedChange(store, before, was, planned, *inserted)) {
    inserted = nullptr;
  }
  if (before.Org.has_value() && inserted == nullptr) {
    if (std::optional<check::Entry> problem =
            check::NewerValueProblem(was, planned)) {
      return refusal(MutationStatus::kInvalid, problem->Message);
    }
  }
  if (same != nullptr &&
      (same->size() != planned.size() || planned.size() != was.size())) {
    same = nullptr;
  }
  if (inserted != nullptr) {
    stampInserted(store, std::span<Record>(planned).subspan(inserted->At,
                                                            inserted->Count));
  } else if (same != nullptr) {
    // What the stamp pass changes is no longer known to be the same.
    std::vector<char> touched;
    stampChangedTasks(store, was, planned, same, &touched);
    for (size_t i = 0; i < touched.size(); ++i) {
      if (touched[i]) (*same)[i] = 0;
    }
  } else {
    stampChangedTasks(store, was, planned);
  }
  absl::StatusOr<std::string> text =
      render(store, before, was, planned, inserted, same);
  if (!text.ok()) {
    pool::FreeLater(std::move(planned));
    return rollbackResult(store, lock, before, MutationStatus::kUnavailable,
                          std::string(text.status().message()),
                          RollbackStage::kWrite);
  }
  KnownTexts& known = store.Known();
  // Shared with the reply, which reads its records from the parse.
  const std::shared_ptr<KnownText> after =
      known.Shared(std::make_shared<const std::string>(*std::move(text)));
  // The parse of the new text keeps the planned records it reads back, and
  // the lines it shares with the live file read as they read there.
  const std::shared_ptr<KnownText> replaced = known.OfOptional(before.Org);
  after->Written(std::move(planned), replaced);
  return writeCommitted(store, lock, before, label, repair, coalesce_key,
                        after);
}

// The rest of a commit, once the new text is rendered: checks, journal, the
// write and the reply.
MutationResult writeCommitted(const Store& store, const ExclusiveLockHeld& lock,
                              const journal::Snapshot& before,
                              std::string_view label, bool repair,
                              std::string_view coalesce_key,
                              const std::shared_ptr<KnownText>& after,
                              std::optional<size_t> answered) {
  KnownTexts& known = store.Known();
  // The next write over this text checks again only what it changes.
  after->KeepFindings();
  const std::shared_ptr<KnownText> archive = known.OfOptional(before.Archive);
  // The new live text is written and flushed beside its temporary name
  // while the journal hears of the step; only the rename waits for that.
  // First on the pool, so that it starts at once.
  pool::Background<absl::StatusOr<atomic::Staged>> staged(
      [&] { return atomic::Stage(store.Org(), after->text()); });
  // What the checks, the journal and the reply need of the new text is
  // worked out while it is written. The reply's parse starts at once,
  // beside the validation's digest, which the journal waits for.
  std::string answered_revision;
  pool::Background<absl::StatusOr<std::shared_ptr<const Snapshot>>> reply([&] {
    absl::StatusOr<std::shared_ptr<const Snapshot>> snapshot =
        liveSnapshot(after);
    // The answer names its task's revision, a pass over every record:
    // the snapshot keeps it, worked out while the files are written.
    if (snapshot.ok() && answered &&
        *answered < (*snapshot)->live_records().size()) {
      const Item task =
          buildItem((*snapshot)->live_records()[*answered], kSourceLive);
      if (!task.ID.empty()) answered_revision = (*snapshot)->RevisionFor(task);
    }
    return snapshot;
  });
  pool::Background<bool> validated(
      [&] { return after->Validation(store.Modes()).OK(); });
  pool::Background<std::string> revised(
      [&] { return known.StoreRevision(after, archive); });
  // The journal hears of the step before the live file is replaced, so a
  // kill in between costs no history. One that cannot be written costs
  // the undo step, not the write.
  const journal::Journal history = journal(store);
  TextViews planned_files = viewsOf(before);
  planned_files.Org = after->text();
  const absl::StatusOr<journal::PendingStep> announced = history.Announce(
      label, viewsOf(before), planned_files, coalesce_key, repair);
  const auto put_back = [&](MutationStatus status, std::string message,
                            RollbackStage stage) {
    MutationResult failed =
        rollbackResult(store, lock, before, status, std::move(message), stage);
    if (announced.ok()) history.Withdraw();
    return failed;
  };
  absl::StatusOr<atomic::Staged>& live = staged.Get();
  absl::Status replaced = live.ok() ? live->Replace() : live.status();
  if (!replaced.ok()) {
    return put_back(MutationStatus::kUnavailable,
                    std::string(replaced.message()), RollbackStage::kWrite);
  }
  // The files read back: most often the text just written and the archive
  // as it was, which are not read into memory again.
  TextViews written{after->text(), std::nullopt};
  if (before.Archive) written.Archive = *before.Archive;
  std::shared_ptr<const journal::Snapshot> reread;
  if (filesReadAs(store, lock, written)) {
    store.Known().Budget(static_cast<int64_t>(
        written.Org->size() + (written.Archive ? written.Archive->size() : 0)));
  } else {
    reread = sharedFileSnapshot(store, lock);
    written = viewsOf(*reread);
  }
  if (std::string failure = postWriteFailure(store, lock, written);
      !failure.empty()) {
    return put_back(MutationStatus::kStoreInvalid, std::move(failure),
                    RollbackStage::kValidation);
  }
  if (!announced.ok() || reread != nullptr ||
      !history.Complete(*announced).ok()) {
    if (announced.ok()) history.Withdraw();
    history.RecordViews(label, viewsOf(before), written, coalesce_key, repair);
  }
  MutationResult result;
  result.Status = MutationStatus::kOK;
  const auto prebuilt = [&reply] { return reply.Get(); };
  absl::FunctionRef<absl::StatusOr<std::shared_ptr<const Snapshot>>()> built =
      prebuilt;
  std::tie(result.ReadSnapshot, result.StoreRevision) =
      readAfterWrite(store, lock, written, after, &built);
  // The files are what this write made them: the next read of them takes
  // the parse and the findings of the live text from here.
  if (reread == nullptr && !result.StoreRevision.empty() && validated.Get()) {
    known.Reads().KeepWritten(
        after->shared_text(), archive ? archive->shared_text() : nullptr,
        after->Validation(store.Modes()), after->Parsed(), after->Findings(),
        result.StoreRevision, absl::Now());
    // The next write over this text is most often asked for it again.
    reply.Get();
    if (!answered_revision.empty()) {
      known.Reads().KeepRevision(after->Parsed()->Records, *answered,
                                 std::move(answered_revision));
    }
  }
  // What the next write, or an undo of this one, asks of this text; the
  // answer does not wait for it, and a next write that comes first works it
  // out itself.
  pool::DetachSpare([after] {
    after->CanonicalStatus().IgnoreError();
    after->IDs();
  });
  return result;
}

}  // namespace

namespace {

// The records of `text`, the text read with the lines of the first `count`
// steps put in, as its parse gives them: the records read and the new ones
// as their lines read back, each numbered by its line.
std::vector<Record> recordsAfterSteps(const std::vector<Record>& was,
                                      const std::vector<CreatedStep>& steps,
                                      size_t count, std::string_view text) {
  std::vector<Record> records = record::CloneAll(was);
  std::vector<char> added(was.size(), 0);
  for (size_t s = 0; s < count; ++s) {
    const CreatedStep& step = steps[s];
    const auto at = static_cast<std::ptrdiff_t>(step.At);
    records.insert(records.begin() + at, step.Added.begin(), step.Added.end());
    added.insert(added.begin() + at, step.Added.size(), 1);
  }
  size_t pos = 0;
  for (size_t j = 0; j < records.size(); ++j) {
    if (added[j]) {
      std::optional<Record> read = lineRecordAt(text, pos);
      if (!read) return record::Parse(text).Records;
      if (!sameFields(*read, records[j])) {
        records[j].Fields = std::move(read->Fields);
      }
    } else {
      const size_t end = text.find('\n', pos);
      if (end == std::string_view::npos) return record::Parse(text).Records;
      pos = end + 1;
    }
    records[j].Line = static_cast<int64_t>(j + 1);
  }
  return records;
}

}  // namespace

namespace {

// The texts of a group of creates over a text of one line per record, each
// step's lines put into the text the step before it left. Each text is the
// runs of kept lines between the new ones and the new lines of its own and
// the earlier steps, so each can be put together apart from the others.
struct stepTexts {
  static constexpr size_t kKept = static_cast<size_t>(-1);
  // Bytes [From, To) of the text read, or the line of a new record of the
  // step `Step`.
  struct Piece {
    size_t Step = kKept;
    size_t From = 0;
    size_t To = 0;
    std::string Line;
  };
  std::string_view Was;
  std::vector<Piece> Pieces;
  // Where the new records go, as KnownText::WrittenSpliced takes them.
  std::vector<size_t> Places;
  // The size of each step's text.
  std::vector<size_t> Sizes;

  // The text once steps 0 to `i` are in.
  std::string Of(size_t i) const {
    std::string out;
    out.reserve(Sizes[i]);
    for (const Piece& p : Pieces) {
      if (p.Step == kKept) {
        out.append(Was.substr(p.From, p.To - p.From));
      } else if (p.Step <= i) {
        out.append(p.Line);
      }
    }
    return out;
  }
};

// The texts renderInserted gives of each step in turn over `was_text`, the
// rendering of `was_records` records; none when one of them cannot be made.
std::optional<stepTexts> planStepTexts(std::string_view was_text,
                                       size_t was_records,
                                       const std::vector<CreatedStep>& steps) {
  // Each record of the last text: a kept one by its place in the text read,
  // a new one by its step.
  struct Entry {
    size_t Kept = stepTexts::kKept;
    size_t Step = 0;
  };
  std::vector<Entry> layout(was_records);
  for (size_t j = 0; j < was_records; ++j) layout[j].Kept = j;
  for (size_t s = 0; s < steps.size(); ++s) {
    if (steps[s].At > layout.size()) return std::nullopt;
    layout.insert(layout.begin() + static_cast<std::ptrdiff_t>(steps[s].At),
                  steps[s].Added.size(), Entry{stepTexts::kKept, s});
  }
  stepTexts out;
  out.Was = was_text;
  out.Sizes.assign(steps.size(), was_text.size());
  std::vector<size_t> taken(steps.size(), 0);
  // The start of kept line `line`, read on from the last one found.
  size_t line = 0, at = 0;
  const auto startOf = [&](size_t want) -> std::optional<size_t> {
    for (; line < want; ++line) {
      const size_t end = was_text.find('\n', at);
      if (end == std::string_view::npos) return std::nullopt;
      at = end + 1;
    }
    return at;
  };
  size_t run = 0;  // the first kept line not yet in a piece
  size_t kept = 0;
  for (const Entry& e : layout) {
    if (e.Kept != stepTexts::kKept) {
      ++kept;
      continue;
    }
    const std::optional<size_t> from = startOf(run);
    const std::optional<size_t> to = startOf(kept);
    if (!from || !to) return std::nullopt;
    if (*to > *from) out.Pieces.push_back({stepTexts::kKept, *from, *to, ""});
    run = kept;
    stepTexts::Piece added{e.Step, 0, 0, ""};
    if (!record::AppendRecordLine(added.Line,
                                  steps[e.Step].Added[taken[e.Step]++])
             .ok()) {
      return std::nullopt;
    }
    for (size_t i = e.Step; i < steps.size(); ++i) {
      out.Sizes[i] += added.Line.size();
    }
    out.Pieces.push_back(std::move(added));
    out.Places.push_back(kept);
  }
  const std::optional<size_t> from = startOf(run);
  if (!from || kept != was_records) return std::nullopt;
  if (was_text.size() > *from) {
    out.Pieces.push_back({stepTexts::kKept, *from, was_text.size(), ""});
  }
  return out;
}

}  // namespace

bool insertableAsRead(const Store& store, const journal::Snapshot& before,
                      const std::vector<Record>& was) {
  return ownIDs(store, store.Known().OfOptional(before.Org), was) &&
         renderedAsRead(store, before, was) != nullptr;
}

void stampNewTasks(const Store& store, std::span<Record> added) {
  stampInserted(store, added);
}

namespace {

// The read-back and store revision of step `i` of a group of creates.
struct stepAnswer {
  std::shared_ptr<const Snapshot> ReadSnapshot;
  std::string StoreRevision;
};

// What completes the answer of the earlier step `i`, its text `text`,
// started on the pool now.
std::function<void(const Store&, MutationResult&)> earlierStepAnswer(
    const Store& store, const std::shared_ptr<const std::vector<Record>>& was,
    const std::shared_ptr<const std::vector<CreatedStep>>& steps,
    const std::shared_ptr<KnownText>& text,
    const std::shared_ptr<KnownText>& archive, size_t i) {
  auto made = std::make_shared<pool::Background<stepAnswer>>(
      [store, was, steps, text, archive, i] {
        std::vector<Record> records =
            recordsAfterSteps(*was, *steps, i + 1, text->text());
        auto snapshot = std::make_shared<const Snapshot>(
            Snapshot::Deferred(),
            std::make_shared<const std::vector<Record>>(std::move(records)));
        const size_t at = (*steps)[i].At;
        if (at < snapshot->live_records().size()) {
          const Item task =
              buildItem(snapshot->live_records()[at], kSourceLive);
          if (!task.ID.empty()) snapshot->RevisionFor(task);
        }
        return stepAnswer{std::move(snapshot),
                          store.Known().StoreRevision(text, archive)};
      });
  return [made](const Store&, MutationResult& result) {
    stepAnswer& a = made->Get();
    result.ReadSnapshot = std::move(a.ReadSnapshot);
    result.StoreRevision = std::move(a.StoreRevision);
  };
}

}  // namespace

std::optional<std::vector<CreatedResult>> commitCreatedSteps(
    const Store& store, const ExclusiveLockHeld& lock,
    const journal::Snapshot& before,
    const std::shared_ptr<const std::vector<Record>>& was,
    std::vector<CreatedStep> steps,
    std::optional<std::vector<Record>> last_records) {
  const size_t k = steps.size();
  if (k == 0 || was == nullptr || was->empty()) return std::nullopt;
  const auto shared_steps =
      std::make_shared<const std::vector<CreatedStep>>(std::move(steps));
  // The path commitRepair(Added) takes for each step alone: the text read is
  // its records' rendering, passed its check, and no new record takes an id
  // it holds (the caller made sure of the last).
  const std::shared_ptr<KnownText> known = store.Known().OfOptional(before.Org);
  if (!insertableAsRead(store, before, *was)) return std::nullopt;
  KnownTexts& texts_known = store.Known();
  const std::shared_ptr<KnownText> archive =
      texts_known.OfOptional(before.Archive);
  std::optional<stepTexts> planned =
      planStepTexts(known->text(), was->size(), *shared_steps);
  if (!planned) return std::nullopt;
  // A step left by a kill is settled before any blob is written: settling
  // collects what its index does not name.
  const journal::Journal history = journal(store);
  history.Settle(viewsOf(before));
  // Each step's text is put together on a pool thread of its own, and its
  // blob written under a temporary name beside its digest; the last first,
  // for the live file's write to start.
  std::vector<std::optional<atomic::Staged>> blobs(k);
  const auto stageBlob = [&history, &blobs](size_t i, std::string_view text) {
    absl::StatusOr<atomic::Staged> blob = history.StageBlob(text);
    // One that could not be written is written when the journal hears of
    // the steps.
    if (blob.ok()) blobs[i] = *std::move(blob);
    return true;
  };
  // An earlier step's blob is still being written when its text comes
  // back digested: the journal writes its entry meanwhile.
  std::vector<std::optional<pool::Background<bool>>> staging(k);
  std::vector<pool::Background<std::shared_ptr<KnownText>>> made;
  made.reserve(k);
  for (size_t i = k; i-- > 0;) {
    made.emplace_back([&texts_known, &planned, &stageBlob, &staging, i, k] {
      std::shared_ptr<KnownText> text = texts_known.Shared(
          std::make_shared<const std::string>(planned->Of(i)));
      if (i + 1 < k) {
        staging[i].emplace(
            [&stageBlob, text, i] { return stageBlob(i, text->text()); });
        text->Digest();
      }
      return text;
    });
  }
  std::vector<std::shared_ptr<KnownText>> after(k);
  after[k - 1] = made.front().Get();
  const std::shared_ptr<KnownText>& last = after.back();
  last->KeepFindings();
  pool::Background<absl::StatusOr<atomic::Staged>> staged(
      [&] { return atomic::Stage(store.Org(), last->text()); });
  // The journal waits for the digests, and its renames for the blobs; the
  // rest is needed only once the files are written, and is worked out
  // meanwhile.
  staging[k - 1].emplace(
      [&stageBlob, last, k] { return stageBlob(k - 1, last->text()); });
  {
    pool::Background<std::string> digested([last] { return last->Digest(); });
    for (size_t i = 0; i + 1 < k; ++i) after[i] = made[k - 1 - i].Get();
    digested.Get();
  }
  // The last text's parse keeps the records planned, reading only the new
  // lines back; the lines shared with the text read keep their findings.
  // Records the caller did not copy are copied here; whatever reads the
  // parse waits for them.
  pool::Background<bool> spliced([&] {
    std::vector<Record> records =
        last_records ? *std::move(last_records)
                     : recordsAfterSteps(*was, *shared_steps, k, last->text());
    if (was->size() + planned->Places.size() == records.size()) {
      last->WrittenSpliced(known, planned->Places, std::move(records));
    } else {
      last->Written(std::move(records), known);
    }
    return true;
  });
  pool::Background<bool> validated([&] {
    spliced.Get();
    return last->Validation(store.Modes()).OK();
  });
  // The reply's store revision digests both texts whole: worked out while
  // the files are written, as for one step.
  pool::Background<std::string> revised(
      [&] { return texts_known.StoreRevision(last, archive); });
  const size_t last_at = shared_steps->back().At;
  pool::Background<absl::StatusOr<std::shared_ptr<const Snapshot>>> reply([&] {
    spliced.Get();
    absl::StatusOr<std::shared_ptr<const Snapshot>> snapshot =
        liveSnapshot(last);
    if (snapshot.ok() && last_at < (*snapshot)->live_records().size()) {
      const Item task =
          buildItem((*snapshot)->live_records()[last_at], kSourceLive);
      if (!task.ID.empty()) (*snapshot)->RevisionFor(task);
    }
    return snapshot;
  });
  std::vector<std::string> labels;
  std::vector<TextViews> texts = {viewsOf(before)};
  for (size_t i = 0; i < k; ++i) {
    labels.push_back((*shared_steps)[i].Label);
    TextViews t = viewsOf(before);
    t.Org = after[i]->text();
    texts.push_back(t);
  }
  const absl::StatusOr<journal::PendingStep> announced =
      history.AnnounceSteps(labels, texts, blobs, [&staging] {
        for (std::optional<pool::Background<bool>>& blob : staging) {
          blob->Get();
        }
      });
  // The earlier steps' answers read texts and records that no write
  // changes: the pool works them out while the files are written, and a
  // waiter does what no pool thread got to once the lock is let go.
  std::vector<std::function<void(const Store&, MutationResult&)>> answers;
  for (size_t i = 0; i + 1 < k; ++i) {
    answers.push_back(
        earlierStepAnswer(store, was, shared_steps, after[i], archive, i));
  }
  // The new file is read with the records in hand.
  spliced.Get();
  absl::StatusOr<atomic::Staged>& live = staged.Get();
  const absl::Status replaced = live.ok() ? live->Replace() : live.status();
  if (!replaced.ok()) {
    if (announced.ok()) history.Withdraw();
    return std::nullopt;
  }
  const auto put_back = [&] {
    if (restore(store, lock, before).ok() && announced.ok()) history.Withdraw();
  };
  TextViews written = texts.back();
  const bool read_as = filesReadAs(store, lock, written);
  if (!read_as || !postWriteFailure(store, lock, written).empty()) {
    // Not what was written, or it does not pass: put back, for the steps
    // to be committed one at a time over the files as they were.
    put_back();
    return std::nullopt;
  }
  texts_known.Budget(static_cast<int64_t>(
      written.Org->size() + (written.Archive ? written.Archive->size() : 0)));
  if (!announced.ok() || !history.Complete(*announced).ok()) {
    if (announced.ok()) history.Withdraw();
    for (size_t i = 0; i < k; ++i) {
      history.RecordViews(labels[i], texts[i], texts[i + 1], "", false);
    }
  }
  std::vector<CreatedResult> results(k);
  for (CreatedResult& r : results) r.Result.Status = MutationStatus::kOK;
  {
    const auto prebuilt = [&reply] { return reply.Get(); };
    absl::FunctionRef<absl::StatusOr<std::shared_ptr<const Snapshot>>()> built =
        prebuilt;
    MutationResult& result = results.back().Result;
    std::tie(result.ReadSnapshot, result.StoreRevision) =
        readAfterWrite(store, lock, written, last, &built);
  }
  for (size_t i = 0; i + 1 < k; ++i) results[i].Answer = std::move(answers[i]);
  if (!results.back().Result.StoreRevision.empty() && validated.Get()) {
    texts_known.Reads().KeepWritten(
        last->shared_text(), archive ? archive->shared_text() : nullptr,
        last->Validation(store.Modes()), last->Parsed(), last->Findings(),
        results.back().Result.StoreRevision, absl::Now());
  }
  pool::DetachSpare([last] {
    last->CanonicalStatus().IgnoreError();
    last->IDs();
  });
  return results;
}

absl::Status writeRecords(const Store& store, const ExclusiveLockHeld& lock,
                          const std::string& path,
                          std::vector<Record> records) {
  // The text on disk is mostly one the store has parsed already.
  absl::StatusOr<std::shared_ptr<KnownText>> text =
      renderRecords(store, lock, store.Known().OfOptional(readOptional(path)),
                    std::move(records));
  if (!text.ok()) return text.status();
  pool::Background<bool> learnt([&] {
    learnWritten(store, **text);
    return true;
  });
  return writeLibraryFile(store, path, (*text)->text());
}

absl::StatusOr<std::shared_ptr<KnownText>> renderRecords(
    const Store& store, const ExclusiveLockHeld& /*lock*/,
    const std::shared_ptr<KnownText>& was, std::vector<Record> records) {
  // Lines of the text on disk that do not parse count as no record.
  std::shared_ptr<const std::vector<Record>> on_disk =
      was ? was->Records() : nullptr;
  static const std::vector<Record> kNone;
  stampChangedTasks(store, on_disk ? *on_disk : kNone, records);
  absl::StatusOr<std::string> text = record::Dump(records);
  if (!text.ok()) return text.status();
  // What the next read finds; its parse keeps the records read back.
  std::shared_ptr<KnownText> known = store.Known().Of(*std::move(text));
  known->Written(std::move(records), was);
  return known;
}

void learnWritten(const Store& store, KnownText& text) {
  // The check looks the text up by its digest first: the one thread that
  // hashes the whole text runs beside the parse rather than before it.
  pool::Background<bool> digested([&text] {
    text.Digest();
    return true;
  });
  text.Records();
  digested.Get();
  text.Validation(store.Modes());
  text.IDs();
}

void stampChangedTasks(const Store& store, const std::vector<Record>& before,
                       std::vector<Record>& planned) {
  stampChangedTasks(store, before, planned, nullptr, nullptr);
}

void stampChangedTasks(const Store& store, const std::vector<Record>& before,
                       std::vector<Record>& planned,
                       const std::vector<char>* same,
                       std::vector<char>* touched) {
  if (same != nullptr && same->size() != planned.size()) same = nullptr;
  if (touched != nullptr) touched->assign(planned.size(), 0);
  std::vector<std::string> before_ids(before.size());
  pool::ParallelFor(before.size(), [&](size_t i) {
    before_ids[i] = stringField(before[i], "id");
  });
  absl::flat_hash_map<std::string_view, const Record*> was;
  was.reserve(before.size());
  for (size_t i = 0; i < before.size(); ++i) {
    if (!before_ids[i].empty()) was.try_emplace(before_ids[i], &before[i]);
  }
  // The record each planned task had before; null for a new task.
  std::vector<const Record*> previous(planned.size(), nullptr);
  std::vector<char> task(planned.size(), 0);
  std::vector<char> changed(planned.size(), 0);
  // Unchanged tasks that already carry their stamp as it was.
  std::vector<char> stamped(planned.size(), 0);
  pool::ParallelFor(planned.size(), [&](size_t i) {
    if (stringField(planned[i], "type") != "task") return;
    task[i] = 1;
    auto it = was.find(stringField(planned[i], "id"));
    if (it != was.end()) previous[i] = it->second;
    if (previous[i] == nullptr) {
      changed[i] = 1;
      return;
    }
    // The record it was copied from, field for field: its stamp is right.
    if (same != nullptr && (*same)[i] && i < before.size() &&
        previous[i] == &before[i]) {
      stamped[i] = 1;
      return;
    }
    // Equal fields dump equal, so only differing ones need the dump.
    bool same_updated = false;
    if (sameStampFields(previous[i]->Fields, planned[i].Fields, same_updated)) {
      stamped[i] = same_updated;
    } else {
      changed[i] = stampSemantics(previous[i]->Fields, previous[i]->Line) !=
                   stampSemantics(planned[i].Fields, planned[i].Line);
    }
  });
  if (std::find(changed.begin(), changed.end(), 1) == changed.end()) return;
  const std::string stamp =
      FormatStamp(storeNow(store), store.options().Device);
  pool::ParallelFor(planned.size(), [&](size_t i) {
    if (!task[i] || stamped[i]) return;
    if (touched != nullptr) (*touched)[i] = 1;
    if (changed[i]) {
      planned[i].SetString("updated", stamp);
    } else if (Raw updated = rawField(*previous[i], "updated")) {
      if (rawField(planned[i], "updated") != updated) {
        planned[i].Set("updated", std::string(*updated));
      }
    } else {
      planned[i].Delete("updated");
    }
  });
}

namespace {

// The entry of a file's text; an absent text is read again only to tell a
// missing file (none) from one that cannot be read (the error).
absl::StatusOr<std::shared_ptr<KnownText>> knownFile(
    const Store& store, const std::string& path,
    std::optional<std::string_view> text) {
  if (text) return store.Known().Of(*text);
  absl::StatusOr<std::string> bytes = readFile(path);
  if (bytes.ok()) return store.Known().Of(*std::move(bytes));
  if (absl::IsNotFound(bytes.status())) return nullptr;
  return bytes.status();
}

}  // namespace

absl::StatusOr<std::shared_ptr<const Snapshot>> liveSnapshot(
    const std::shared_ptr<KnownText>& live) {
  std::shared_ptr<const std::vector<Record>> records =
      live ? live->Records() : nullptr;
  if (records == nullptr) {
    records = std::make_shared<const std::vector<Record>>();
  }
  // The snapshot shares the parse: nothing changes either.
  return std::make_shared<const Snapshot>(Snapshot::Deferred(),
                                          std::move(records));
}

std::pair<std::shared_ptr<const Snapshot>, std::string> readAfterWrite(
    const Store& store, const LockHeld& lock) {
  const std::shared_ptr<const journal::Snapshot> files =
      sharedFileSnapshot(store, lock);
  return readAfterWrite(store, lock, viewsOf(*files), nullptr, nullptr);
}

std::pair<std::shared_ptr<const Snapshot>, std::string> readAfterWrite(
    const Store& store, const LockHeld& /*lock*/, const TextViews& files,
    const std::shared_ptr<KnownText>& after,
    absl::FunctionRef<absl::StatusOr<std::shared_ptr<const Snapshot>>()>*
        built) {
  absl::StatusOr<std::shared_ptr<KnownText>> live =
      knownFile(store, store.Org(), files.Org);
  if (!live.ok()) return {nullptr, ""};
  // The snapshot built of `after` is one of the live text when the store
  // found these bytes under another entry, as it does once `after` is no
  // longer among the entries in hand.
  const bool same_text = after != nullptr && *live != nullptr &&
                         (*live == after || (*live)->text() == after->text());
  absl::StatusOr<std::shared_ptr<const Snapshot>> snapshot =
      built != nullptr && same_text ? (*built)() : liveSnapshot(*live);
  if (!snapshot.ok()) return {nullptr, ""};
  absl::StatusOr<std::shared_ptr<KnownText>> archive =
      knownFile(store, store.Archive(), files.Archive);
  if (!archive.ok()) return {*std::move(snapshot), ""};
  return {*std::move(snapshot), store.Known().StoreRevision(*live, *archive)};
}

absl::Status restore(const Store& store, const ExclusiveLockHeld& lock,
                     const journal::Snapshot& before) {
  const journal::Snapshot current = store.FileSnapshot(lock);
  struct File {
    const std::string& Path;
    const journal::FileText& Now;
    const journal::FileText& Was;
  };
  File live{store.Org(), current.Org, before.Org};
  File archive{store.Archive(), current.Archive, before.Archive};
  const File* order[2] = {&live, &archive};
  if (restoreArchiveFirst(store, current, before)) {
    std::swap(order[0], order[1]);
  }
  for (const File* file : order) {
    if (file->Now == file->Was) continue;
    if (absl::Status s = restoreFile(store, file->Path, file->Was.view());
        !s.ok())
      return s;
  }
  return absl::OkStatus();
}

bool restoreArchiveFirst(const journal::Snapshot& current,
                         const journal::Snapshot& before) {
  return archiveFirst(current, before, [](const journal::FileText& text) {
    return text ? idsOf(record::Parse(*text).Records)
                : std::vector<std::string>();
  });
}

bool restoreArchiveFirst(const Store& store, const journal::Snapshot& current,
                         const journal::Snapshot& before) {
  return restoreArchiveFirst(store, viewsOf(current), viewsOf(before));
}

bool restoreArchiveFirst(const Store& store, const TextViews& current,
                         const TextViews& before) {
  // The texts are mostly ones the store has parsed already.
  auto ids = [&store](const std::optional<std::string_view>& text) {
    return text ? *store.Known().Of(*text)->IDs() : std::vector<std::string>();
  };
  return archiveFirst(current, before, ids);
}

}  // namespace zorvil::store::internal

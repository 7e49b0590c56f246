/*
 * Brings a received pair of texts together with the local library while the file lock is held.
 * SyncLibrary picks the lock and hands over to syncLocked, which checks the local files, then the
 * base, then the remote, and merges the three. The merged texts are checked again before
 * installSync writes them, so a refusal on the way leaves the files as they were. Each library
 * travels as a syncLibrary, whose records are shared pointers and whose id indexes are built when
 * first asked for. Parsing, digests and revisions run side by side on the pool, but their answers
 * are taken in a fixed order, so one request gets the same status however the threads finish.
 */
#include "store/sync_library.h"

#include <atomic>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "journal/journal.h"
#include "outline/outline.h"
#include "pool/pool.h"
#include "record/delegation.h"
#include "record/record.h"
#include "store/commit.h"
#include "store/file_texts.h"
#include "store/ids.h"
#include "store/known.h"
#include "store/library_lock.h"
#include "store/lock.h"
#include "store/outline.h"
#include "store/section_rules.h"
#include "store/snapshot.h"
#include "store/store.h"
#include "store/sync.h"
#include "store/sync_files.h"
#include "store/sync_merge.h"
#include "store/values.h"

namespace zorvil::store::internal {

using record::Record;

syncLibrary syncLibrary::Of(SyncRecords live,
                            std::optional<SyncRecords> archive) {
  syncLibrary out;
  out.Live = std::make_shared<const SyncRecords>(std::move(live));
  if (archive) {
    out.Archive = std::make_shared<const SyncRecords>(*std::move(archive));
  }
  return out;
}

syncLibrary syncLibrary::Empty() {
  SyncRecords live;
  live.push_back(metaRecord());
  return Of(std::move(live), std::nullopt);
}

// Copy on write: Live may be shared with other holders, so the first call clones it and later
// calls hand out the same clone. If Live has been pointed elsewhere since, the compare fails and
// the new records are cloned afresh. The text is dropped with the first copy because it no longer
// describes the records.
SyncRecords& syncLibrary::MutableLive() {
  if (ownLive_ == nullptr || Live != ownLive_) {
    ownLive_ = std::make_shared<SyncRecords>(record::CloneAll(*Live));
    Live = ownLive_;
    LiveText = nullptr;
  }
  return *ownLive_;
}

// Works as MutableLive does, but gives null when there is no archive file; it does not create one.
SyncRecords* syncLibrary::MutableArchive() {
  if (Archive == nullptr) return nullptr;
  if (ownArchive_ == nullptr || Archive != ownArchive_) {
    ownArchive_ = std::make_shared<SyncRecords>(record::CloneAll(*Archive));
    Archive = ownArchive_;
    ArchiveText = nullptr;
  }
  return ownArchive_.get();
}

namespace {

SyncIndex::Type typeOf(const Record& r) {
  // The value is compared as written, quotes included, so nothing has to be decoded. An absent
  // type equals none of the three and falls through to kOther.
  const std::optional<std::string_view> raw = r.Get("type");
  if (raw == "\"task\"") return SyncIndex::Type::kTask;
  if (raw == "\"section\"") return SyncIndex::Type::kSection;
  if (raw == "\"meta\"") return SyncIndex::Type::kMeta;
  return SyncIndex::Type::kOther;
}

// The id, the parent and the type of each record, read on the pool.
void readIDs(const SyncRecords& records, std::vector<std::string>& ids,
             std::vector<std::string>& parents,
             std::vector<SyncIndex::Type>& types) {
  // The vectors get their full size first, so that each index on the pool writes a slot of its own
  // and no lock is needed.
  ids.resize(records.size());
  parents.resize(records.size());
  types.resize(records.size());
  pool::ParallelFor(records.size(), [&](size_t i) {
    ids[i] = stringField(records[i], "id");
    parents[i] = stringField(records[i], "parent");
    types[i] = typeOf(records[i]);
  });
}

}  // namespace

// The other constructor reads the vector before the pointer is moved into held_. Moving a shared
// pointer leaves the vector where it is, so records_ stays right.
SyncIndex::SyncIndex(std::shared_ptr<const SyncRecords> records)
    : SyncIndex(*records) {
  held_ = std::move(records);
}

SyncIndex::SyncIndex(const SyncRecords& records) : records_(&records) {
  readIDs(records, ids_, parents_, types_);
  at_.reserve(ids_.size());
  size_t with_id = 0;
  for (size_t i = 0; i < ids_.size(); ++i) {
    if (ids_[i].empty()) continue;
    ++with_id;
    // A repeated id overwrites its earlier place. For the ids a, b, a the map ends with a at 2 and
    // b at 1; three records had an id but the map holds two keys, so unique_ becomes false.
    at_[ids_[i]] = i;
  }
  unique_ = with_id == at_.size();
}

bool sameSyncType(const SyncIndex& a, size_t i, const SyncIndex& b, size_t j) {
  const SyncIndex::Type x = a.type(i);
  const SyncIndex::Type y = b.type(j);
  // Two types written plainly are settled by the enum alone. When either is kOther the records are
  // asked: equal raw values match, two absent types among them, and an escaped spelling still
  // matches a plain one once decoded.
  if (x != SyncIndex::Type::kOther && y != SyncIndex::Type::kOther) {
    return x == y;
  }
  const Record& r = a.records()[i];
  const Record& s = b.records()[j];
  return r.Get("type") == s.Get("type") || r.String("type") == s.String("type");
}

bool SyncIndex::Is(size_t i, Type t) const {
  // Only a type not written plainly costs a decode. Asking for kOther gives false whatever the
  // record holds.
  if (types_[i] != Type::kOther) return types_[i] == t;
  std::string_view name;
  switch (t) {
    case Type::kMeta:
      name = "meta";
      break;
    case Type::kTask:
      name = "task";
      break;
    case Type::kSection:
      name = "section";
      break;
    case Type::kOther:
      return false;
  }
  return (*records_)[i].String("type") == name;
}

size_t SyncIndex::Find(std::string_view id) const {
  // The empty id gives place 0 whatever that record is, and npos only when there are no records.
  // Contains answers false for the empty id, so the two are not interchangeable there.
  if (id.empty()) return ids_.empty() ? npos : 0;
  auto it = at_.find(id);
  return it == at_.end() ? npos : it->second;
}

const Record* SyncIndex::Get(std::string_view id) const {
  const size_t i = Find(id);
  return i == npos ? nullptr : &(*records_)[i];
}

const SyncIndex& syncLibrary::LiveIndex() const {
  // The index is matched to Live by the vector's address, not by its contents. The index holds its
  // records, so that address cannot be taken by another vector while the old index is still being
  // compared.
  if (liveIndex_ == nullptr || &liveIndex_->records() != Live.get()) {
    liveIndex_ = std::make_shared<const SyncIndex>(Live);
  }
  return *liveIndex_;
}

const SyncIndex* syncLibrary::ArchiveIndex() const {
  if (Archive == nullptr) return nullptr;
  if (archiveIndex_ == nullptr || &archiveIndex_->records() != Archive.get()) {
    archiveIndex_ = std::make_shared<const SyncIndex>(Archive);
  }
  return archiveIndex_.get();
}

bool syncLibrary::validFiles() const {
  if (Archive == nullptr) return true;
  // The two files are indexed side by side, and their ids compared on the
  // pool.
  pool::Background<const SyncIndex*> archive_index(
      [this] { return ArchiveIndex(); });
  const SyncIndex& live = LiveIndex();
  const SyncIndex& archive = *archive_index.Get();
  std::atomic<bool> both{false};
  forSyncBlocks(archive.size(), [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      if (live.Contains(archive.id(i))) {
        both.store(true, std::memory_order_relaxed);
        // This ends only the block at hand; other blocks may still run. The flag goes from false
        // to true and never back, so relaxed stores are enough, and it is read once the loop is
        // over.
        return;
      }
    }
  });
  return !both.load();
}

std::string_view syncLibrary::sourceOf(std::string_view id) const {
  // The archive is asked first, so an id in both files counts as archived, the same answer that
  // sources() gives.
  const SyncIndex* archive = ArchiveIndex();
  if (archive != nullptr && archive->Contains(id)) return kSourceArchive;
  if (LiveIndex().Contains(id)) return kSourceLive;
  return {};
}

SyncSources syncLibrary::sources() const {
  SyncSources out;
  out.reserve(Live->size() + (Archive ? Archive->size() : 0));
  auto add = [&](const SyncIndex& index, std::string_view source) {
    for (size_t i = 0; i < index.size(); ++i) {
      if (!index.id(i).empty()) out[index.id(i)] = source;
    }
  };
  // The order matters: the archive is added second and overwrites the live entry of an id found in
  // both.
  add(LiveIndex(), kSourceLive);
  if (const SyncIndex* archive = ArchiveIndex()) add(*archive, kSourceArchive);
  return out;
}

namespace {

// The library of two texts the store holds (archive null: no archive
// file) when both validate with the store's modes. An empty text has no
// records: refused unless `empty` allows it. The archive is checked beside
// the live file.
std::optional<syncLibrary> checkedLibrary(const Store& store,
                                          std::shared_ptr<KnownText> live,
                                          std::shared_ptr<KnownText> archive,
                                          bool empty = false) {
  auto checked = [&store, empty](KnownText& text) {
    // The digest the check looks the text up by takes one thread through
    // the whole text: it runs beside the parse rather than after it.
    pool::Background<bool> digested([&text] {
      text.Digest();
      return true;
    });
    text.Records();
    digested.Get();
    std::shared_ptr<const SyncRecords> records;
    if (text.Validation(store.Modes()).OK()) {
      records = text.Records();
      // A null pointer stands for a refused text further down, so an allowed empty text is given
      // an empty vector instead.
      if (records == nullptr && empty) {
        records = std::make_shared<const SyncRecords>();
      }
    }
    return records;
  };
  std::optional<pool::Background<std::shared_ptr<const SyncRecords>>>
      archive_records;
  if (archive != nullptr) {
    archive_records.emplace([&] { return checked(*archive); });
  }
  syncLibrary out;
  out.Live = checked(*live);
  if (archive_records) out.Archive = std::move(archive_records->Get());
  // Both checks have ended by now. One failing file refuses the whole library, and an archive that
  // fails is not treated as an absent one.
  if (out.Live == nullptr || (archive != nullptr && out.Archive == nullptr)) {
    return std::nullopt;
  }
  // The texts are moved only now because the background check reads the archive through this
  // parameter.
  out.LiveText = std::move(live);
  out.ArchiveText = std::move(archive);
  // The mode sets are compared by address, so a store with a set of its own leaves this false even
  // if the contents are equal.
  out.Checked = &store.Modes() == &record::DefaultModeSet();
  return out;
}

}  // namespace

namespace {

// A wrong revision, a text that fails its check and an id in both files all give the same empty
// answer, which syncLocked reports as kInvalid for a base or a remote. The id comparison comes
// last because it needs both files' records.
std::optional<syncLibrary> syncInputOf(
    const Store& store, const std::string& live,
    const std::shared_ptr<KnownText>& archive_text, std::string_view revision) {
  KnownTexts& known = store.Known();
  std::shared_ptr<KnownText> live_text = known.Of(std::string_view(live));
  // The revision is worked out while the texts are checked.
  pool::Background<bool> named(
      [&] { return known.StoreRevision(live_text, archive_text) == revision; });
  std::optional<syncLibrary> out =
      checkedLibrary(store, live_text, archive_text);
  if (!named.Get() || !out || !out->validFiles()) return std::nullopt;
  return out;
}

}  // namespace

std::optional<syncLibrary> syncInput(const Store& store,
                                     const std::string& live,
                                     const std::optional<std::string>& archive,
                                     std::string_view revision) {
  return syncInputOf(store, live, store.Known().OfOptional(archive), revision);
}

std::optional<syncLibrary> syncInput(const Store& store,
                                     const std::string& live,
                                     const journal::FileText& archive,
                                     std::string_view revision) {
  return syncInputOf(store, live, store.Known().OfOptional(archive), revision);
}

bool missingSyncArchive(const syncLibrary& base, const syncLibrary& other) {
  const SyncIndex* base_archive = base.ArchiveIndex();
  // With no archive in the base there is nothing to lose. This also covers a first link, whose
  // base is the meta record alone.
  if (base_archive == nullptr) return false;
  const SyncIndex* other_archive = other.ArchiveIndex();
  const SyncIndex& other_live = other.LiveIndex();
  // Each archived item is judged on its own.
  std::atomic<bool> missing{false};
  std::atomic<bool> restored{false};
  forSyncBlocks(base_archive->size(), [&](size_t begin, size_t end) {
    // A cursor remembers its last place, so each block has its own. With no other archive the
    // cursor finds nothing, and other_archive is then never dereferenced.
    SyncCursor archived_at(other_archive);
    SyncCursor live_at(&other_live);
    bool here = false;
    for (size_t i = begin; i < end; ++i) {
      if (base_archive->Is(i, SyncIndex::Type::kMeta)) continue;
      const std::string& id = base_archive->id(i);
      if (!id.empty()) {
        const size_t at = archived_at.Find(id);
        if (at != SyncIndex::npos &&
            sameSyncType(*other_archive, at, *base_archive, i)) {
          continue;
        }
      }
      // The empty id would find the first record, so it is kept away from the look-up. An archived
      // item without an id cannot be traced and counts as missing.
      const size_t at = id.empty() ? SyncIndex::npos : live_at.Find(id);
      // Being in the live file is not enough: the type must match and both archive keys must be
      // gone. A task 00000009 that base had archived passes as a plain live task, but not while it
      // still carries "archived_parent".
      if (at == SyncIndex::npos ||
          !sameSyncType(other_live, at, *base_archive, i) ||
          other_live.records()[at].Has("archived") ||
          other_live.records()[at].Has("archived_parent")) {
        missing.store(true, std::memory_order_relaxed);
        return;
      }
      here = true;
    }
    if (here) restored.store(true, std::memory_order_relaxed);
  });
  if (missing.load()) return true;
  // This is reached when no single item is missing. If base's archive held only its meta record,
  // nothing could be restored, so an archive file that is gone still counts as missing.
  return other.Archive == nullptr && !restored.load();
}

bool installSync(const Store& store, const ExclusiveLockHeld& lock,
                 const journal::Snapshot& before,
                 const journal::Snapshot& after) {
  return installSync(store, lock, viewsOf(before), viewsOf(after));
}

bool installSync(const Store& store, const ExclusiveLockHeld& lock,
                 const TextViews& before, const TextViews& after) {
  struct File {
    const std::string& Path;
    std::optional<std::string_view> Was;
    std::optional<std::string_view> Now;
  };
  File live{store.Org(), before.Org, after.Org};
  File archive{store.Archive(), before.Archive, after.Archive};
  const File* order[2] = {&live, &archive};
  // Items moving into the archive are written there before they leave the
  // live file.
  if (restoreArchiveFirst(store, before, after)) std::swap(order[0], order[1]);
  // The step is opened before the first file is touched and finished by Done() only after both
  // files have been verified.
  AnnouncedStep step(store, lock, kSyncLabel, before, after);
  bool installed = true;
  for (const File* file : order) {
    // A file whose text does not change is neither written nor read back; two absent files compare
    // equal too.
    if (file->Was == file->Now) continue;
    if (!restoreFile(store, file->Path, file->Now).ok() ||
        !verifiedSyncFile(file->Path, file->Now)) {
      installed = false;
      break;
    }
  }
  // The order of the operands counts: after a failed write or a failed validation Done() is not
  // called, so no finished step stands for texts that are about to be put back.
  installed =
      installed && postWriteFailure(store, lock, after).empty() && step.Done();
  if (installed) return true;
  // The answer is "unavailable" whether or not the old texts could be put
  // back; restoredExactly reads them back so that a failure is not hidden.
  auto own = [](std::optional<std::string_view> text) {
    return text ? std::optional<std::string>(*text) : std::nullopt;
  };
  (void)restoredExactly(
      store, lock, journal::Snapshot{own(before.Org), own(before.Archive)});
  return false;
}

// Has three outcomes: the store's entry for the text, null when the file does not exist, and a
// status for any other read error. syncLocked takes a null live text as an invalid store and a
// null archive as a library without one.
absl::StatusOr<std::shared_ptr<KnownText>> readKnown(const Store& store,
                                                     const std::string& path) {
  absl::StatusOr<std::string> bytes = readFile(path);
  if (bytes.ok()) return store.Known().Of(*std::move(bytes));
  if (absl::IsNotFound(bytes.status())) return nullptr;
  return bytes.status();
}

namespace {

// The pair is empty unless one is passed, so a refusal carries no texts.
SyncResult answer(MutationStatus status, SyncPair pair = {}) {
  return SyncResult{status, std::move(pair), {}};
}

// The view points into the entry's own text and is good only while that entry is held.
std::optional<std::string_view> viewOf(
    const std::shared_ptr<KnownText>& known) {
  if (known == nullptr) return std::nullopt;
  return known->text();
}

// Runs the whole sync under a lock the caller already holds. It is built once for each lock type,
// and only the exclusive one contains the install. `error` is set for a failed read alone; every
// other refusal is told by the status and leaves it OK.
template <typename Lock>
SyncResult syncLocked(const Store& store, const Lock& lock,
                      const std::optional<SyncMerge>& request,
                      absl::Status& error) {
  // A merge checks the received pairs beside the local files; the answers
  // are still taken in the order below.
  using Input = pool::Background<std::optional<syncLibrary>>;
  std::optional<Input> base_input;
  std::optional<Input> remote_input;
  if (request && !request->ExportOnly) {
    if (request->Base) {
      base_input.emplace([&store, &base = *request->Base] {
        return syncInput(store, base.Live, base.Archive, base.Revision);
      });
    }
    remote_input.emplace([&store, &remote = request->Remote] {
      return syncInput(store, remote.Live, remote.Archive, remote.Revision);
    });
  }
  absl::StatusOr<std::shared_ptr<KnownText>> live_text =
      readKnown(store, store.Org());
  absl::StatusOr<std::shared_ptr<KnownText>> archive_text =
      readKnown(store, store.Archive());
  for (const auto* read : {&live_text, &archive_text}) {
    if (!read->ok()) {
      error = read->status();
      return answer(MutationStatus::kUnavailable);
    }
  }
  // The local library must validate as it is.
  if (*live_text == nullptr) return answer(MutationStatus::kStoreInvalid);
  // Worked out while the files are checked.
  pool::Background<std::string> local_revision(
      [&] { return store.Known().StoreRevision(*live_text, *archive_text); });
  // The new texts share most lines with these: their checks take what
  // these checks find on those lines.
  for (const std::shared_ptr<KnownText>* text : {&*live_text, &*archive_text}) {
    if (*text != nullptr) (*text)->KeepFindings();
  }
  std::optional<syncLibrary> checked_local =
      checkedLibrary(store, *live_text, *archive_text, /*empty=*/true);
  if (!checked_local || !checked_local->validFiles()) {
    return answer(MutationStatus::kStoreInvalid);
  }
  syncLibrary& local = *checked_local;
  // The local texts stay in their entries, which outlive the call: they are
  // copied only into an answer that carries them.
  const TextViews before{viewOf(*live_text), viewOf(*archive_text)};
  const std::string local_revision_text = std::move(local_revision.Get());
  auto local_pair = [&before, &local_revision_text] {
    return SyncPair{std::string(*before.Org),
                    before.Archive ? std::optional<std::string>(*before.Archive)
                                   : std::nullopt,
                    local_revision_text};
  };

  const journal::History history = journal(store).Load();
  // This comes before the request is looked at, so a plain status call and an export report a
  // detached library as well.
  if (journal::DetachedFromSync(history.Cursor, history.States)) {
    return answer(MutationStatus::kSyncDetached);
  }
  if (!request) return answer(MutationStatus::kNoChange, local_pair());
  // The caller names the local revision its request was built on. If the files have moved since,
  // the merge is refused before the base or the remote is judged; an export skips this, as it
  // changes nothing.
  if (!request->ExportOnly &&
      request->ExpectedRevision != local_revision_text) {
    return answer(MutationStatus::kStale);
  }
  std::optional<syncLibrary> base = syncLibrary::Empty();
  if (request->Base) {
    // An export starts no background check, so its base is checked here instead.
    base = base_input
               ? std::move(base_input->Get())
               : syncInput(store, request->Base->Live, request->Base->Archive,
                           request->Base->Revision);
    if (!base) return answer(MutationStatus::kInvalid);
  }
  // The local side is judged before the export returns, so a library that lost archived items is
  // not handed out as a good copy when a base is given.
  if (missingSyncArchive(*base, local)) {
    return answer(MutationStatus::kArchiveMissing);
  }
  if (request->ExportOnly) {
    return answer(MutationStatus::kNoChange, local_pair());
  }
  const SyncPair& remote_pair = request->Remote;
  // An export has already returned, so the background check of the remote was started and holds an
  // answer.
  std::optional<syncLibrary> remote = std::move(remote_input->Get());
  if (!remote) return answer(MutationStatus::kInvalid);
  if (missingSyncArchive(*base, *remote)) {
    return answer(MutationStatus::kArchiveMissing);
  }
  // Either the remote is byte for byte the local library, or it has not moved since the base, in
  // which case local changes stand and the remote has nothing to bring.
  if (remote_pair.Revision == local_revision_text ||
      (request->Base && request->Base->Revision == remote_pair.Revision)) {
    return answer(MutationStatus::kNoChange, local_pair());
  }
  std::optional<ReconciledLibrary> reconciled =
      reconcileLibrary(*base, local, *remote);
  if (!reconciled) return answer(MutationStatus::kConflict);

  // Nothing changed here since the last agreement: the shared texts as
  // received, not a rendering of them.
  SyncPair next;
  KnownTexts& known = store.Known();
  std::shared_ptr<KnownText> next_live;
  std::shared_ptr<KnownText> next_archive;
  // The local library equals the base, so the remote's own bytes are taken and its key order and
  // spacing survive. The merge above must still have succeeded for this to be reached.
  if (request->Base && request->Base->Revision == local_revision_text) {
    next.Live = remote_pair.Live;
    next.Archive = remote_pair.Archive;
    next_live = known.Of(std::string_view(next.Live));
    next_archive = known.OfOptional(next.Archive);
  } else {
    // Texts the writer made keep its records, read back only where they
    // differ from the local file's lines.
    auto written = [&known](SyncFile& file,
                            const std::shared_ptr<KnownText>& was) {
      std::shared_ptr<KnownText> text = known.Of(std::string_view(file.Text));
      if (file.Made != nullptr) {
        file.Records = nullptr;
        text->Written(std::move(*file.Made), was);
        file.Made = nullptr;
      }
      return text;
    };
    // The entry is made from the rendered text before that text is moved into the answer; the
    // other way round it would be made from a moved-from string.
    next_live = written(reconciled->Live, local.LiveText);
    next.Live = std::move(reconciled->Live.Text);
    if (reconciled->Archive) {
      next_archive = written(*reconciled->Archive, local.ArchiveText);
      next.Archive = std::move(reconciled->Archive->Text);
    }
  }
  // The result's revision names these texts; it is worked out while they
  // are checked.
  pool::Background<std::string> next_revision(
      [&] { return known.StoreRevision(next_live, next_archive); });
  // The outline check reads the records alone: it runs beside their
  // validation.
  pool::Background<bool> new_problems([&] {
    const std::shared_ptr<const SyncRecords> records = next_live->Records();
    // Missing records are not reported as an outline problem here; checkedLibrary refuses such a
    // text below.
    return records != nullptr &&
           !outline::NewProblems(*records, *base->Live, *local.Live,
                                 *remote->Live)
                .empty();
  });
  std::optional<syncLibrary> result =
      checkedLibrary(store, next_live, next_archive);
  next.Revision = std::move(next_revision.Get());
  // Each input passed on its own, so a failure here comes from putting them together and is a
  // conflict, not an invalid request.
  if (!result || !result->validFiles()) {
    return answer(MutationStatus::kConflict);
  }
  // The install compares the ids of these texts to pick which file goes
  // first; they are read beside the outline check.
  pool::Background<bool> ids([&] {
    const std::shared_ptr<KnownText>* texts[] = {&*live_text, &next_live,
                                                 &next_archive};
    pool::ParallelFor(
        std::size(texts),
        [&](size_t k) {
          if (*texts[k] != nullptr) (*texts[k])->IDs();
        },
        /*per_thread=*/1, /*chunk=*/1);
    return true;
  });
  if (new_problems.Get()) return answer(MutationStatus::kConflict);
  // Nothing else nests a task past the limit; every read of a library
  // that deep costs more than its size.
  if (const std::shared_ptr<const SyncRecords> records = next_live->Records();
      records != nullptr) {
    // The local library is the measure: a task already this deep there does not stop the sync,
    // only nesting that the merge adds.
    if (std::optional<TooDeep> deep =
            newlyTooDeep(*local.Live, *records, store.options().MaxDepth)) {
      ids.Get();
      SyncResult refused = answer(MutationStatus::kTooDeep);
      refused.Deepest = {std::move(deep->ID), deep->Depth,
                         store.options().MaxDepth};
      return refused;
    }
  }
  ids.Get();
  // The merge came out as the bytes already on disk, so nothing is written and no journal step is
  // added.
  if (next.Revision == local_revision_text) {
    return answer(MutationStatus::kNoChange, local_pair());
  }
  // installSync takes an exclusive lock only, so the shared build leaves this out. An exclusive
  // run gets to the last line only when the install failed and the old texts were to be put back.
  if constexpr (std::is_same_v<Lock, ExclusiveLockHeld>) {
    // The entries' own bytes: the store finds its entries of them without
    // comparing the texts.
    const TextViews after{viewOf(next_live), viewOf(next_archive)};
    if (installSync(store, lock, before, after)) {
      return answer(MutationStatus::kOK, std::move(next));
    }
  }
  return answer(MutationStatus::kUnavailable);
}

}  // namespace
}  // namespace zorvil::store::internal

namespace zorvil::store {

SyncResult SyncLibrary(const Store& store,
                       const std::optional<SyncMerge>& merge) {
  SyncResult result;
  absl::Status error;
  absl::Status locked;
  // Only a real merge writes, so only it shuts others out; a status call or an export shares the
  // lock with other readers.
  if (merge && !merge->ExportOnly) {
    locked = internal::withFileLock<LockKind::kExclusive>(
        store, [&](const internal::ExclusiveLockHeld& lock) {
          result = internal::syncLocked(store, lock, merge, error);
          return error;
        });
  } else {
    locked = internal::withFileLock<LockKind::kShared>(
        store, [&](const internal::LockHeld& lock) {
          result = internal::syncLocked(store, lock, merge, error);
          return error;
        });
  }
  // A lock that could not be taken leaves `result` at its default, so the status is replaced here.
  // A read error travels the same way, as the lambda returns it.
  if (!locked.ok()) return SyncResult{MutationStatus::kUnavailable, {}, {}};
  return result;
}

}  // namespace zorvil::store

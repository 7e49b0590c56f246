#include "store/sync_library.h"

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

SyncRecords& syncLibrary::MutableLive() {
  if (ownLive_ == nullptr || Live != ownLive_) {
    ownLive_ = std::make_shared<SyncRecords>(record::CloneAll(*Live));
    Live = ownLive_;
    LiveText = nullptr;
  }
  return *ownLive_;
}

SyncRecords* syncLibrary::MutableArchive() {
  if (Archive == nullptr) return nullptr;
  if (ownArchive_ == nullptr || Archive != ownArchive_) {
    ownArchive_ = std::make_shared<SyncRecords>(record::CloneAll(*Archive));
    Archive = ownArchive_;
    ArchiveText = nullptr;
  }
  return ownArchive_.get();
}

bool syncLibrary::validFiles() const {
  if (Archive == nullptr) return true;
  const auto live = recordsByID(*Live);
  for (const Record& r : *Archive) {
    const std::string id = stringField(r, "id");
    if (!id.empty() && live.contains(id)) return false;
  }
  return true;
}

SyncSources syncLibrary::sources() const {
  SyncSources out;
  out.reserve(Live->size() + (Archive ? Archive->size() : 0));
  auto add = [&](const SyncRecords& records, std::string_view source) {
    for (const Record& r : records) {
      std::string id = stringField(r, "id");
      if (!id.empty()) out[std::move(id)] = source;
    }
  };
  add(*Live, kSourceLive);
  if (Archive) add(*Archive, kSourceArchive);
  return out;
}

std::optional<syncLibrary> syncInput(const Store& store,
                                     const std::string& live,
                                     const std::optional<std::string>& archive,
                                     std::string_view revision) {
  KnownTexts& known = store.Known();
  std::shared_ptr<KnownText> live_text = known.Of(std::string_view(live));
  std::shared_ptr<KnownText> archive_text = known.OfOptional(archive);
  if (known.StoreRevision(live_text, archive_text) != revision) {
    return std::nullopt;
  }
  syncLibrary out;
  for (KnownText* text : {live_text.get(), archive_text.get()}) {
    if (text == nullptr) continue;
    if (!text->Validation(store.Modes()).OK()) return std::nullopt;
    std::shared_ptr<const SyncRecords> records = text->Records();
    if (records == nullptr) return std::nullopt;
    (text == live_text.get() ? out.Live : out.Archive) = std::move(records);
  }
  out.LiveText = std::move(live_text);
  out.ArchiveText = std::move(archive_text);
  out.Checked = &store.Modes() == &record::DefaultModeSet();
  if (!out.validFiles()) return std::nullopt;
  return out;
}

bool missingSyncArchive(const syncLibrary& base, const syncLibrary& other) {
  if (base.Archive == nullptr) return false;
  const auto other_archive =
      other.Archive ? recordsByID(*other.Archive) : decltype(recordsByID({})){};
  const auto other_live = recordsByID(*other.Live);
  bool restored = false;
  for (const Record& r : *base.Archive) {
    const std::string type = r.String("type");
    if (type == "meta") continue;
    const std::string id = stringField(r, "id");
    if (auto it = other_archive.find(id);
        it != other_archive.end() && it->second->String("type") == type) {
      continue;
    }
    auto it = other_live.find(id);
    if (it == other_live.end() || it->second->String("type") != type ||
        it->second->Has("archived") || it->second->Has("archived_parent")) {
      return true;
    }
    restored = true;
  }
  return other.Archive == nullptr && !restored;
}

bool installSync(const Store& store, const ExclusiveLockHeld& lock,
                 const journal::Snapshot& before,
                 const journal::Snapshot& after) {
  struct File {
    const std::string& Path;
    const std::optional<std::string>& Was;
    const std::optional<std::string>& Now;
  };
  File live{store.Org(), before.Org, after.Org};
  File archive{store.Archive(), before.Archive, after.Archive};
  const File* order[2] = {&live, &archive};
  // Items moving into the archive are written there before they leave the
  // live file.
  if (restoreArchiveFirst(store, before, after)) std::swap(order[0], order[1]);
  bool installed = true;
  for (const File* file : order) {
    if (file->Was == file->Now) continue;
    if (!restoreFile(file->Path, file->Now).ok() ||
        !verifiedSyncFile(file->Path, file->Now)) {
      installed = false;
      break;
    }
  }
  installed = installed &&
              postWriteFailure(store, lock, viewsOf(after)).empty() &&
              journal(store).Record(kSyncLabel, before, after.Org,
                                    after.Archive, "", false);
  if (installed) return true;
  // The answer is "unavailable" whether or not the old texts could be put
  // back; restoredExactly reads them back so that a failure is not hidden.
  (void)restoredExactly(store, lock, before);
  return false;
}

absl::StatusOr<std::shared_ptr<KnownText>> readKnown(const Store& store,
                                                     const std::string& path) {
  absl::StatusOr<std::string> bytes = readFile(path);
  if (bytes.ok()) return store.Known().Of(*std::move(bytes));
  if (absl::IsNotFound(bytes.status())) return nullptr;
  return bytes.status();
}

namespace {

SyncResult answer(MutationStatus status, SyncPair pair = {}) {
  return SyncResult{status, std::move(pair)};
}

std::optional<std::string> textOf(const std::shared_ptr<KnownText>& known) {
  if (known == nullptr) return std::nullopt;
  return known->text();
}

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
  syncLibrary local;
  for (const std::shared_ptr<KnownText>* text : {&*live_text, &*archive_text}) {
    if (*text == nullptr) continue;
    // The new texts share most lines with these: their checks take what
    // these checks find on those lines.
    (*text)->KeepFindings();
    if (!(*text)->Validation(store.Modes()).OK()) {
      return answer(MutationStatus::kStoreInvalid);
    }
    std::shared_ptr<const SyncRecords> records = (*text)->Records();
    if (records == nullptr) records = std::make_shared<const SyncRecords>();
    (text == &*live_text ? local.Live : local.Archive) = std::move(records);
  }
  local.LiveText = *live_text;
  local.ArchiveText = *archive_text;
  local.Checked = &store.Modes() == &record::DefaultModeSet();
  if (!local.validFiles()) return answer(MutationStatus::kStoreInvalid);
  const journal::Snapshot before{textOf(local.LiveText),
                                 textOf(local.ArchiveText)};
  SyncPair local_pair{
      *before.Org, before.Archive,
      store.Known().StoreRevision(local.LiveText, local.ArchiveText)};

  const journal::History history = journal(store).Load();
  if (journal::DetachedFromSync(history.Cursor, history.States)) {
    return answer(MutationStatus::kSyncDetached);
  }
  if (!request) return answer(MutationStatus::kNoChange, std::move(local_pair));
  if (!request->ExportOnly &&
      request->ExpectedRevision != local_pair.Revision) {
    return answer(MutationStatus::kStale);
  }
  std::optional<syncLibrary> base = syncLibrary::Empty();
  if (request->Base) {
    base = base_input
               ? std::move(base_input->Get())
               : syncInput(store, request->Base->Live, request->Base->Archive,
                           request->Base->Revision);
    if (!base) return answer(MutationStatus::kInvalid);
  }
  if (missingSyncArchive(*base, local)) {
    return answer(MutationStatus::kArchiveMissing);
  }
  if (request->ExportOnly) {
    return answer(MutationStatus::kNoChange, std::move(local_pair));
  }
  const SyncPair& remote_pair = request->Remote;
  std::optional<syncLibrary> remote = std::move(remote_input->Get());
  if (!remote) return answer(MutationStatus::kInvalid);
  if (missingSyncArchive(*base, *remote)) {
    return answer(MutationStatus::kArchiveMissing);
  }
  if (remote_pair.Revision == local_pair.Revision ||
      (request->Base && request->Base->Revision == remote_pair.Revision)) {
    return answer(MutationStatus::kNoChange, std::move(local_pair));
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
  if (request->Base && request->Base->Revision == local_pair.Revision) {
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
    next_live = written(reconciled->Live, local.LiveText);
    next.Live = std::move(reconciled->Live.Text);
    if (reconciled->Archive) {
      next_archive = written(*reconciled->Archive, local.ArchiveText);
      next.Archive = std::move(reconciled->Archive->Text);
    }
  }
  next.Revision = known.StoreRevision(next_live, next_archive);
  std::optional<syncLibrary> result =
      syncInput(store, next.Live, next.Archive, next.Revision);
  if (!result) return answer(MutationStatus::kConflict);
  if (!outline::NewProblems(*result->Live, *base->Live, *local.Live,
                            *remote->Live)
           .empty()) {
    return answer(MutationStatus::kConflict);
  }
  if (next.Revision == local_pair.Revision) {
    return answer(MutationStatus::kNoChange, std::move(local_pair));
  }
  if constexpr (std::is_same_v<Lock, ExclusiveLockHeld>) {
    if (installSync(store, lock, before, {next.Live, next.Archive})) {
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
  if (!locked.ok()) return SyncResult{MutationStatus::kUnavailable, {}};
  return result;
}

}  // namespace zorvil::store

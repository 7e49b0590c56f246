#include "store/read_memo.h"

#include <cstring>
#include <utility>

#include "absl/time/clock.h"
#include "pool/pool.h"
#include "pool/spare.h"
#include "store/forget.h"
#include "store/known.h"
#include "store/outline.h"
#include "store/read_frame.h"
#include "store/revision.h"
#include "store/task_revision.h"

namespace zorvil::store::internal {
namespace {

// Whether `kept` (null: no file) holds exactly `text`; its own buffer is
// not compared.
bool holds(const std::shared_ptr<const std::string>& kept,
           std::string_view text) {
  return kept != nullptr && kept->size() == text.size() &&
         (kept->data() == text.data() ||
          std::memcmp(kept->data(), text.data(), text.size()) == 0);
}

bool holds(const std::shared_ptr<const std::string>& kept,
           std::optional<std::string_view> text) {
  return text ? holds(kept, std::string_view(*text)) : kept == nullptr;
}

std::shared_ptr<const std::string> sharedText(
    std::optional<std::string>&& text) {
  if (!text) return nullptr;
  return std::make_shared<const std::string>(*std::move(text));
}

}  // namespace

std::shared_ptr<const ReadMemo::kept> ReadMemo::match(
    std::optional<std::string_view> live,
    std::optional<std::string_view> archive, absl::Time now) {
  std::shared_ptr<const kept> found;
  {
    std::lock_guard<std::mutex> lock(mu_);
    found = kept_;
    if (found != nullptr) lastUse_ = now;
  }
  // Compared outside the lock: the kept texts do not change.
  if (found == nullptr || !holds(found->LiveText, live) ||
      !holds(found->ArchiveText, archive)) {
    return nullptr;
  }
  return found;
}

std::optional<CheckedRead> ReadMemo::Find(const FileTexts& texts,
                                          absl::Time now) {
  // A read whose snapshot went is no answer, whatever its texts: they are
  // not compared.
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (kept_ != nullptr && kept_->Read.OK() &&
        kept_->Read.Snapshot == nullptr) {
      lastUse_ = now;
      return std::nullopt;
    }
  }
  std::shared_ptr<const kept> found = match(texts.Live, texts.Archive, now);
  if (found == nullptr ||
      (found->Read.OK() && found->Read.Snapshot == nullptr)) {
    return std::nullopt;
  }
  return readOf(*found);
}

std::optional<CheckedRead> ReadMemo::FindOutcome(const FileTexts& texts,
                                                 absl::Time now) {
  std::shared_ptr<const kept> found = match(texts.Live, texts.Archive, now);
  if (found == nullptr) return std::nullopt;
  return readOf(*found);
}

ReadMemo::KeptTexts ReadMemo::Texts() {
  std::shared_ptr<const kept> found = current();
  if (found == nullptr) return {};
  return {found->LiveText, found->ArchiveText, true};
}

std::optional<CheckedRead> ReadMemo::FindHeld(const KeptTexts& texts,
                                              bool outcome_only,
                                              absl::Time now) {
  std::shared_ptr<const kept> found;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The kept texts never change, so the same buffers are the same bytes.
    if (!texts.Any || kept_ == nullptr || kept_->LiveText != texts.Live ||
        kept_->ArchiveText != texts.Archive) {
      return std::nullopt;
    }
    found = kept_;
    lastUse_ = now;
  }
  if (!outcome_only && found->Read.OK() && found->Read.Snapshot == nullptr) {
    return std::nullopt;
  }
  return readOf(*found);
}

std::optional<std::string> ReadMemo::RevisionOf(
    std::optional<std::string_view> live,
    std::optional<std::string_view> archive, absl::Time now) {
  std::shared_ptr<const kept> found = match(live, archive, now);
  if (found == nullptr) return std::nullopt;
  return revisionOf(*found);
}

std::optional<check::Result> ReadMemo::CheckOf(std::string_view text) {
  std::shared_ptr<const kept> found = current();
  if (found == nullptr) return std::nullopt;
  if (found->Live && holds(found->LiveText, text)) return found->Live;
  if (found->Archive && holds(found->ArchiveText, text)) return found->Archive;
  return std::nullopt;
}

ReadMemo::Parts ReadMemo::PartsOf(const FileTexts& texts) {
  std::shared_ptr<const kept> found = current();
  Parts out;
  if (found == nullptr) return out;
  const bool live = texts.Live && holds(found->LiveText, texts.Live);
  const bool archive =
      texts.Archive && holds(found->ArchiveText, texts.Archive);
  if (live) {
    out.Live = found->Live;
    out.LiveParse = found->LiveParse;
    out.LiveFindings = found->LiveFindings;
  }
  if (archive) {
    out.Archive = found->Archive;
    out.ArchiveRead = found->ArchiveRead;
    out.ArchiveText = found->ArchiveText;
  }
  if ((live || (!texts.Live && !found->LiveText)) &&
      (archive || (!texts.Archive && !found->ArchiveText)) &&
      !found->Read.StoreRevision.empty()) {
    out.StoreRevision = found->Read.StoreRevision;
  }
  // The index compares records itself, so it serves any live text.
  if (texts.Live) out.EarlierLive = askedLiveIndex(*found);
  return out;
}

std::shared_ptr<const EarlierIndex> ReadMemo::AskedLiveRevisions() {
  const std::shared_ptr<const kept> found = current();
  return found != nullptr && found->LiveText != nullptr ? askedLiveIndex(*found)
                                                        : nullptr;
}

std::shared_ptr<const EarlierIndex> ReadMemo::askedLiveIndex(const kept& k) {
  if (k.Read.Snapshot == nullptr) return k.LiveRevisions;
  std::shared_ptr<const EarlierIndex> live = k.Read.Snapshot->liveRevisions();
  return live->Index->Asked() ? FileRevisionIndex::HandedOn(std::move(live))
                              : nullptr;
}

std::shared_ptr<const ReadMemo::kept> ReadMemo::current() {
  std::lock_guard<std::mutex> lock(mu_);
  return kept_;
}

std::shared_ptr<const ReadMemo::kept> ReadMemo::keptForLive(
    std::string_view text) {
  std::shared_ptr<const kept> found = current();
  if (found == nullptr || !holds(found->LiveText, text)) return nullptr;
  return found;
}

std::shared_ptr<const record::Result> ReadMemo::ParseOf(std::string_view text) {
  std::shared_ptr<const kept> found = current();
  if (found == nullptr) return nullptr;
  if (holds(found->LiveText, text)) return found->LiveParse;
  if (found->ArchiveRead != nullptr && holds(found->ArchiveText, text)) {
    return found->ArchiveRead->parseIfMade();
  }
  return nullptr;
}

std::shared_ptr<const std::vector<std::string>> ReadMemo::ArchiveIDsOf(
    std::string_view text) {
  std::shared_ptr<const kept> found = current();
  if (found == nullptr || found->ArchiveIDs == nullptr ||
      !holds(found->ArchiveText, text)) {
    return nullptr;
  }
  return found->ArchiveIDs;
}

std::shared_ptr<const check::RecordMemo> ReadMemo::FindingsOf(
    std::string_view text) {
  std::shared_ptr<const kept> found = keptForLive(text);
  return found == nullptr ? nullptr : found->LiveFindings;
}

void ReadMemo::Keep(FileTexts texts, check::Result live, check::Result archive,
                    const CheckedRead& read,
                    std::shared_ptr<const record::Result> live_parse,
                    std::shared_ptr<const check::RecordMemo> live_findings,
                    absl::Time now, const KeptTexts& same) {
  std::shared_ptr<ArchivePart> archive_read =
      read.Snapshot ? read.Snapshot->archivePart() : nullptr;
  // What a read of the files before these left goes on to this read too,
  // as it does to the read a write keeps.
  if (const std::shared_ptr<const kept> found = current();
      found != nullptr && read.Snapshot != nullptr) {
    read.Snapshot->handOn(found->Read.Snapshot != nullptr
                              ? found->Read.Snapshot->leftForNext()
                              : found->Left);
  }
  std::shared_ptr<const std::string> live_text =
      same.Live != nullptr ? same.Live : sharedText(std::move(texts.Live));
  std::shared_ptr<const std::string> archive_text =
      same.Archive != nullptr ? same.Archive
                              : sharedText(std::move(texts.Archive));
  kept next;
  next.LiveText = std::move(live_text);
  next.ArchiveText = std::move(archive_text);
  next.Live = std::move(live);
  next.Archive = std::move(archive);
  next.Read = read;
  next.LiveParse = std::move(live_parse);
  next.LiveFindings = std::move(live_findings);
  next.ArchiveRead = std::move(archive_read);
  // Every checked read digests its texts unless asked not to.
  if (next.Read.StoreRevision.empty()) {
    next.LeftRevision = std::make_shared<kept::revisionSlot>();
  }
  replace(std::make_shared<const kept>(std::move(next)), now);
}

void ReadMemo::KeepWritten(
    std::shared_ptr<const std::string> live,
    std::shared_ptr<const std::string> archive, check::Result live_check,
    std::shared_ptr<const record::Result> live_parse,
    std::shared_ptr<const check::RecordMemo> live_findings,
    std::string store_revision, absl::Time now) {
  std::shared_ptr<const kept> found = current();
  kept next;
  next.LiveText = std::move(live);
  next.ArchiveText = std::move(archive);
  next.Live = std::move(live_check);
  // A write of the live file leaves the archive as it was: its findings,
  // what a snapshot made of it, and its buffer, which the store's entries
  // for it share. Another archive is copied: its buffer may be part of a
  // larger one.
  if (found != nullptr && next.ArchiveText != nullptr &&
      holds(found->ArchiveText, std::string_view(*next.ArchiveText))) {
    next.ArchiveText = found->ArchiveText;
    if (found->Archive) {
      next.Archive = found->Archive;
      next.ArchiveRead = found->ArchiveRead;
    }
  } else if (next.ArchiveText != nullptr) {
    next.ArchiveText = std::make_shared<const std::string>(*next.ArchiveText);
  }
  std::optional<CheckedRead> read;
  // The write's records mostly are those of the kept read's live text.
  std::shared_ptr<const EarlierIndex> earlier =
      found != nullptr ? askedLiveIndex(*found) : nullptr;
  if (next.ArchiveRead != nullptr) {
    std::shared_ptr<LeftItems> items;
    if (found != nullptr) {
      items = found->Read.Snapshot != nullptr
                  ? found->Read.Snapshot->itemsToLeave()
                  : found->LiveItems;
    }
    read = writtenRead(*next.Live, live_parse, *next.Archive, next.ArchiveRead,
                       store_revision, earlier, std::move(items));
  }
  // What a read of the kept records left goes on to the read of these.
  if (found != nullptr) {
    next.Left = found->Read.Snapshot != nullptr
                    ? found->Read.Snapshot->leftForNext()
                    : found->Left;
  }
  if (read) {
    next.Read = *std::move(read);
    if (next.Read.Snapshot != nullptr) {
      next.Read.Snapshot->handOn(std::exchange(next.Left, {}));
    }
  } else {
    next.Read.Status = ReadStatus::kOK;
    next.Read.StoreRevision = std::move(store_revision);
    // For the read of these bytes, which makes the snapshot.
    next.LiveRevisions = std::move(earlier);
  }
  next.LiveParse = std::move(live_parse);
  next.LiveFindings = std::move(live_findings);
  replace(std::make_shared<const kept>(std::move(next)), now);
}

CheckedRead ReadMemo::readOf(const kept& k) {
  CheckedRead read = k.Read;
  if (k.LeftRevision != nullptr) read.StoreRevision = revisionOf(k);
  return read;
}

std::string ReadMemo::revisionOf(const kept& k) {
  if (k.LeftRevision == nullptr) return k.Read.StoreRevision;
  kept::revisionSlot& slot = *k.LeftRevision;
  std::call_once(slot.Once, [&] {
    const auto view = [](const std::shared_ptr<const std::string>& text) {
      return text != nullptr ? std::optional<std::string_view>(*text)
                             : std::nullopt;
    };
    slot.Revision =
        StoreRevisionForContents(view(k.LiveText), view(k.ArchiveText));
  });
  return slot.Revision;
}

void ReadMemo::replace(std::shared_ptr<const kept> next, absl::Time now) {
  std::shared_ptr<const kept> was;
  {
    std::lock_guard<std::mutex> lock(mu_);
    was = std::move(kept_);
    kept_ = std::move(next);
    lastUse_ = now;
  }
  // A large library's texts and records take a while to free.
  if (was != nullptr) pool::FreeLater(std::move(was));
}

std::shared_ptr<const std::string> ReadMemo::TextLike(std::string_view text) {
  std::shared_ptr<const kept> found = current();
  if (found == nullptr) return nullptr;
  for (const std::shared_ptr<const std::string>* kept_text :
       {&found->LiveText, &found->ArchiveText}) {
    if (holds(*kept_text, text)) return *kept_text;
  }
  return nullptr;
}

bool ReadMemo::Holds(const std::string* buffer) {
  std::lock_guard<std::mutex> lock(mu_);
  return kept_ != nullptr && buffer != nullptr &&
         (kept_->LiveText.get() == buffer ||
          kept_->ArchiveText.get() == buffer);
}

std::unique_lock<std::mutex> ReadMemo::CheckAlone() {
  return std::unique_lock<std::mutex>(checking_);
}

void ReadMemo::LetSnapshotGo() {
  std::shared_ptr<const kept> was;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (kept_ == nullptr || kept_->Read.Snapshot == nullptr) return;
    kept next = *kept_;
    next.LiveRevisions = askedLiveIndex(next);
    next.LiveItems = next.Read.Snapshot->itemsToLeave();
    next.Left = next.Read.Snapshot->leftForNext();
    next.Read.Snapshot.reset();
    // Records no read used are not worth holding through a series of
    // writes that never read them; a part whose records still wait in the
    // kept text holds none.
    if (next.ArchiveRead != nullptr && next.ArchiveRead->unaskedRecords()) {
      // A tenth of a scan of the text for them, and a small part of the
      // records' bytes.
      if (pool::SpareWorkSkipped() && next.ArchiveRead->Records != nullptr) {
        next.ArchiveIDs = std::make_shared<const std::vector<std::string>>(
            idsOf(*next.ArchiveRead->Records));
      }
      next.ArchiveRead.reset();
    }
    was = std::exchange(kept_, std::make_shared<const kept>(std::move(next)));
  }
  pool::FreeLater(std::move(was));
}

void ReadMemo::KeepRevision(const std::vector<record::Record>& records,
                            size_t index, std::string revision) {
  std::shared_ptr<const kept> was;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (kept_ == nullptr || kept_->LiveParse == nullptr ||
        &kept_->LiveParse->Records != &records) {
      return;
    }
    kept next = *kept_;
    next.LiveRevision.emplace(index, std::move(revision));
    was = std::exchange(kept_, std::make_shared<const kept>(std::move(next)));
  }
  pool::FreeLater(std::move(was));
}

std::optional<std::string> ReadMemo::RevisionAt(
    const std::vector<record::Record>& records, size_t index) {
  const std::shared_ptr<const kept> found = current();
  if (found == nullptr || found->LiveParse == nullptr ||
      &found->LiveParse->Records != &records || !found->LiveRevision ||
      found->LiveRevision->first != index) {
    return std::nullopt;
  }
  return found->LiveRevision->second;
}

void ReadMemo::LetLiveParseGo(std::string_view text) {
  const std::shared_ptr<const kept> found = current();
  // Compared outside the lock: the kept texts do not change.
  if (found == nullptr || found->LiveParse == nullptr ||
      !holds(found->LiveText, text)) {
    return;
  }
  std::shared_ptr<const kept> was;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (kept_ != found) return;
    kept next = *kept_;
    next.LiveParse.reset();
    was = std::exchange(kept_, std::make_shared<const kept>(std::move(next)));
  }
  // Let go of here, not later on the pool: the write takes the records
  // over only once no one else holds them. All else it holds is shared
  // with what is kept now.
  was.reset();
}

bool ReadMemo::ForgetUnusedSince(absl::Time since) {
  std::shared_ptr<const kept> was;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (kept_ == nullptr || lastUse_ > since) return false;
    was = std::move(kept_);
    kept_.reset();
  }
  // Freed here: the caller hands the memory back right after.
  was.reset();
  return true;
}

}  // namespace zorvil::store::internal

namespace zorvil::store {

bool ForgetUnusedRead(const Store& store, absl::Duration unused_for) {
  if (!store.Known().Reads().ForgetUnusedSince(absl::Now() - unused_for)) {
    return false;
  }
  // Idle, the copies of the files' texts kept for the next write go too;
  // that write reads and checks its files afresh and sets the budget again.
  store.Known().Budget(0);
  return true;
}

}  // namespace zorvil::store

#include "store/read_memo.h"

#include <utility>

#include "absl/time/clock.h"
#include "pool/pool.h"
#include "store/forget.h"
#include "store/known.h"
#include "store/read_frame.h"

namespace zorvil::store::internal {

std::shared_ptr<const ReadMemo::kept> ReadMemo::match(
    const std::optional<std::string>& live,
    const std::optional<std::string>& archive, absl::Time now) {
  std::shared_ptr<const kept> found;
  {
    std::lock_guard<std::mutex> lock(mu_);
    found = kept_;
    if (found != nullptr) lastUse_ = now;
  }
  // Compared outside the lock: the kept texts do not change.
  if (found == nullptr || found->Texts->Live != live ||
      found->Texts->Archive != archive) {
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
  return found->Read;
}

std::optional<CheckedRead> ReadMemo::FindOutcome(const FileTexts& texts,
                                                 absl::Time now) {
  std::shared_ptr<const kept> found = match(texts.Live, texts.Archive, now);
  if (found == nullptr) return std::nullopt;
  return found->Read;
}

std::optional<std::string> ReadMemo::RevisionOf(
    const std::optional<std::string>& live,
    const std::optional<std::string>& archive, absl::Time now) {
  std::shared_ptr<const kept> found = match(live, archive, now);
  if (found == nullptr) return std::nullopt;
  return found->Read.StoreRevision;
}

std::optional<check::Result> ReadMemo::CheckOf(std::string_view text) {
  std::shared_ptr<const kept> found = current();
  if (found == nullptr) return std::nullopt;
  if (found->Live && found->Texts->Live == text) return found->Live;
  if (found->Archive && found->Texts->Archive == text) return found->Archive;
  return std::nullopt;
}

ReadMemo::Parts ReadMemo::PartsOf(const FileTexts& texts) {
  std::shared_ptr<const kept> found = current();
  Parts out;
  if (found == nullptr) return out;
  const bool live = texts.Live && found->Texts->Live == texts.Live;
  const bool archive = texts.Archive && found->Texts->Archive == texts.Archive;
  if (live) {
    out.Live = found->Live;
    out.LiveParse = found->LiveParse;
    out.LiveFindings = found->LiveFindings;
  }
  if (archive) {
    out.Archive = found->Archive;
    out.ArchiveRead = found->ArchiveRead;
  }
  if ((live || (!texts.Live && !found->Texts->Live)) &&
      (archive || (!texts.Archive && !found->Texts->Archive)) &&
      !found->Read.StoreRevision.empty()) {
    out.StoreRevision = found->Read.StoreRevision;
  }
  return out;
}

std::shared_ptr<const ReadMemo::kept> ReadMemo::current() {
  std::lock_guard<std::mutex> lock(mu_);
  return kept_;
}

std::shared_ptr<const ReadMemo::kept> ReadMemo::keptForLive(
    std::string_view text) {
  std::shared_ptr<const kept> found = current();
  if (found == nullptr || found->Texts->Live != text) return nullptr;
  return found;
}

std::shared_ptr<const record::Result> ReadMemo::ParseOf(std::string_view text) {
  std::shared_ptr<const kept> found = current();
  if (found == nullptr) return nullptr;
  if (found->Texts->Live == text) return found->LiveParse;
  if (found->ArchiveRead != nullptr && found->Texts->Archive == text) {
    return found->ArchiveRead->Parse;
  }
  return nullptr;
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
                    absl::Time now) {
  std::shared_ptr<ArchivePart> archive_read =
      read.Snapshot ? read.Snapshot->archivePart() : nullptr;
  replace(std::make_shared<const kept>(kept{
              std::make_shared<const FileTexts>(std::move(texts)),
              std::move(live), std::move(archive), read, std::move(live_parse),
              std::move(live_findings), std::move(archive_read)}),
          now);
}

void ReadMemo::KeepWritten(
    std::string live, const std::optional<std::string>& archive,
    check::Result live_check, std::shared_ptr<const record::Result> live_parse,
    std::shared_ptr<const check::RecordMemo> live_findings,
    std::string store_revision, absl::Time now) {
  std::shared_ptr<const kept> found = current();
  kept next;
  next.Texts =
      std::make_shared<const FileTexts>(FileTexts{std::move(live), archive});
  next.Live = std::move(live_check);
  // A write of the live file leaves the archive's findings as they were,
  // and what a snapshot made of it.
  if (found != nullptr && found->Archive && found->Texts->Archive == archive) {
    next.Archive = found->Archive;
    next.ArchiveRead = found->ArchiveRead;
  }
  std::optional<CheckedRead> read;
  if (next.ArchiveRead != nullptr) {
    read = writtenRead(*next.Live, live_parse, *next.Archive, next.ArchiveRead,
                       store_revision);
  }
  if (read) {
    next.Read = *std::move(read);
  } else {
    next.Read.Status = ReadStatus::kOK;
    next.Read.StoreRevision = std::move(store_revision);
  }
  next.LiveParse = std::move(live_parse);
  next.LiveFindings = std::move(live_findings);
  replace(std::make_shared<const kept>(std::move(next)), now);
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

std::unique_lock<std::mutex> ReadMemo::CheckAlone() {
  return std::unique_lock<std::mutex>(checking_);
}

void ReadMemo::LetSnapshotGo() {
  std::shared_ptr<const kept> was;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (kept_ == nullptr || kept_->Read.Snapshot == nullptr) return;
    kept next{kept_->Texts,      kept_->Live,      kept_->Archive,
              kept_->Read,       kept_->LiveParse, kept_->LiveFindings,
              kept_->ArchiveRead};
    next.Read.Snapshot.reset();
    was = std::exchange(kept_, std::make_shared<const kept>(std::move(next)));
  }
  pool::FreeLater(std::move(was));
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

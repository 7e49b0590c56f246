// The store handle and its two reads under the shared library lock.
#include "store/store.h"

#include <string>
#include <utility>
#include <vector>

#include "check/check.h"
#include "record/record.h"
#include "store/internal.h"
#include "store/lock.h"
#include "store/revision.h"

namespace zorvil::store {

using internal::captureReadSource;
using internal::ReadSource;

Store::Store(std::string org, std::string archive, Options options)
    : org_(std::move(org)),
      archive_(std::move(archive)),
      options_(std::move(options)) {
  if (options_.UndoLimit < 1) options_.UndoLimit = 50;
}

const record::ModeVocabulary& Store::Modes() const {
  if (options_.Modes != nullptr) return *options_.Modes;
  return record::DefaultModeSet();
}

std::string Store::LockPath() const { return store::LockPath(org_); }

absl::StatusOr<std::shared_ptr<const Snapshot>> Store::ReadSnapshot(
    bool include_archive) const {
  std::shared_ptr<const Snapshot> snapshot;
  absl::Status status =
      internal::withFileLock(*this, LockKind::kShared, [&]() -> absl::Status {
        absl::StatusOr<ReadSource> live =
            captureReadSource(org_, false, false, Modes());
        if (!live.ok()) return live.status();
        absl::StatusOr<ReadSource> archive = ReadSource();
        if (include_archive) {
          archive = captureReadSource(archive_, true, false, Modes());
        }
        if (!archive.ok()) return archive.status();
        absl::StatusOr<std::shared_ptr<const Snapshot>> built =
            internal::buildReadSnapshot(include_archive, *std::move(live),
                                        *std::move(archive));
        if (!built.ok()) return built.status();
        snapshot = *std::move(built);
        return absl::OkStatus();
      });
  if (!status.ok()) return status;
  return snapshot;
}

namespace {

void appendEntries(std::vector<Entry>& out, std::string_view source,
                   const std::optional<std::vector<check::Entry>>& found) {
  if (!found) return;
  for (const check::Entry& e : *found) {
    out.push_back({std::string(source), e.Line, e.Message});
  }
}

}  // namespace

absl::StatusOr<CheckedRead> Store::CheckedReadSnapshot() const {
  CheckedRead read;
  std::optional<absl::Status> build_error;
  absl::Status status =
      internal::withFileLock(*this, LockKind::kShared, [&]() -> absl::Status {
        absl::StatusOr<ReadSource> live =
            captureReadSource(org_, false, true, Modes());
        if (!live.ok()) return live.status();
        absl::StatusOr<ReadSource> archive =
            captureReadSource(archive_, true, true, Modes());
        if (!archive.ok()) return archive.status();
        read.StoreRevision =
            StoreRevisionForContents(live->content, archive->content);
        std::vector<Entry> errors;
        appendEntries(errors, kSourceLive, live->errors);
        appendEntries(errors, kSourceArchive, archive->errors);
        appendEntries(read.Warnings, kSourceLive, live->warnings);
        appendEntries(read.Warnings, kSourceArchive, archive->warnings);
        for (const auto& [source, file] :
             {std::pair{kSourceLive, &*live},
              std::pair{kSourceArchive, &*archive}}) {
          if (!file->records) continue;
          auto [declared, found] = check::UnsupportedVersion(*file->records);
          if (!found) continue;
          read.Status = kReadUnsupportedSchema;
          read.Errors = {{std::string(source), 1,
                          check::UnsupportedVersionMessage(declared)}};
          return absl::OkStatus();
        }
        if (!errors.empty()) {
          read.Status = kReadStoreInvalid;
          read.Errors = std::move(errors);
          return absl::OkStatus();
        }
        absl::StatusOr<std::shared_ptr<const Snapshot>> built =
            internal::buildReadSnapshot(true, *std::move(live),
                                        *std::move(archive));
        if (!built.ok()) {
          build_error = built.status();
          return built.status();
        }
        read.Status = kReadOK;
        read.Snapshot = *std::move(built);
        return absl::OkStatus();
      });
  if (build_error) return *build_error;
  if (!status.ok()) {
    CheckedRead unavailable;
    unavailable.Status = kReadUnavailable;
    unavailable.Errors = {{"", 0, UnavailableMessage(status)}};
    return unavailable;
  }
  return read;
}

std::pair<std::string, bool> Store::TaskRevision(std::string_view id) const {
  absl::StatusOr<CheckedRead> read = CheckedReadSnapshot();
  if (!read.ok() || !read->OK()) return {"", false};
  const RevisionMap& revisions = read->Snapshot->revisions(kSourceLive);
  auto it = revisions.find(record::RawString(id));
  if (it == revisions.end()) return {"", false};
  return {it->second, true};
}

std::pair<std::string, std::string> LastRollback(const MutationResult& result) {
  if (result.RollbackStage.empty()) return {"", ""};
  return {result.FirstError(), result.RollbackStage};
}

namespace internal {

absl::Status withFileLock(const Store& store, LockKind kind,
                          absl::FunctionRef<absl::Status()> body) {
  return WithFileLock(store.LockPath(), kind, body);
}

MutationResult unavailableResult(const absl::Status& error) {
  MutationResult result;
  result.Status = kStatusUnavailable;
  result.Errors = {UnavailableMessage(error)};
  return result;
}

}  // namespace internal
}  // namespace zorvil::store

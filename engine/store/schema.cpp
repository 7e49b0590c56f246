// The texts of both library files as they are now, their store revision,
// and the guards that run before a write: the schema version declared on the
// first line of each file, and the validation of both files before records
// are created.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "atomic/atomic.h"
#include "check/check.h"
#include "files/files.h"
#include "pool/pool.h"
#include "record/record.h"
#include "store/file_texts.h"
#include "store/known.h"
#include "store/library_lock.h"
#include "store/read_frame.h"
#include "store/read_memo.h"
#include "store/revision.h"
#include "store/store.h"
#include "store/sync_files.h"

namespace zorvil::store {
namespace internal {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads from `fd` until a line feed has been read or the input ends; the
// line feed, when read, ends the result.
absl::StatusOr<std::string> readLine(int fd) {
  std::string line;
  char buf[256];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return absl::ErrnoToStatus(errno, "read");
    if (n == 0) return line;
    const std::string_view chunk(buf, static_cast<size_t>(n));
    const size_t lf = chunk.find('\n');
    if (lf != std::string_view::npos) {
      line.append(chunk.substr(0, lf + 1));
      return line;
    }
    line.append(chunk);
  }
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The version the file's first line declares when it is not the supported
// one.
std::optional<std::string> declaredMetaSkew(const std::string& path) {
  // A FIFO planted at the name must not stall the open; the read of the
  // file proper refuses it.
  Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st;
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::nullopt;
  }
  absl::StatusOr<std::string> line = readLine(fd.get());
  if (!line.ok() || line->empty()) return std::nullopt;
  return check::UnsupportedVersion(record::Parse(*line).Records);
}

bool emptyOrMissing(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) != 0 || st.st_size == 0;
}

}  // namespace

absl::StatusOr<std::string> readFile(const std::string& path) {
  return files::ReadFile(path);
}

std::optional<std::string> readOptional(const std::string& path) {
  absl::StatusOr<std::string> text = readFile(path);
  if (!text.ok()) return std::nullopt;
  return *std::move(text);
}

journal::FileText readSharing(const std::string& path,
                              const std::shared_ptr<const std::string>& kept) {
  bool held = false;
  absl::StatusOr<std::optional<std::string>> text =
      readTextAgainst(path, kept, &held);
  if (!text.ok()) return std::nullopt;
  if (held) return journal::FileText(kept);
  return journal::FileText(*std::move(text));
}

namespace {

std::string firstError(const Store& store,
                       const std::shared_ptr<KnownText>& known) {
  const check::Result& result = known->Validation(store.Modes());
  if (result.OK()) return "";
  const std::string& message = result.Errors.front().Message;
  return message.empty() ? std::string("validation failed") : message;
}

}  // namespace

std::string firstTextError(const Store& store, std::string&& text) {
  return firstError(store, store.Known().Of(std::move(text)));
}

std::string firstTextError(const Store& store, std::string_view text) {
  return firstError(store, store.Known().Of(text));
}

std::string firstFileError(const Store& store, const std::string& path) {
  absl::StatusOr<std::string> bytes = readFile(path);
  if (bytes.ok()) return firstTextError(store, *std::move(bytes));
  // Unreadable: the validation says why.
  check::Result result = check::CheckWith(path, &store.Modes());
  if (result.OK()) return "";
  const std::string& message = result.Errors.front().Message;
  return message.empty() ? std::string("validation failed") : message;
}

int64_t snapshotBytes(const journal::Snapshot& texts) {
  return static_cast<int64_t>((texts.Org ? texts.Org->size() : 0) +
                              (texts.Archive ? texts.Archive->size() : 0));
}

std::shared_ptr<const journal::Snapshot> sharedFileSnapshot(
    const Store& store, const LockHeld& lock) {
  auto files =
      std::make_shared<const journal::Snapshot>(store.FileSnapshot(lock));
  KnownTexts& known = store.Known();
  for (const journal::FileText* text : {&files->Org, &files->Archive}) {
    if (*text) known.Shared(text->shared()).reset();
  }
  return files;
}

TextViews viewsOf(const journal::Snapshot& texts) {
  TextViews views;
  if (texts.Org) views.Org = *texts.Org;
  if (texts.Archive) views.Archive = *texts.Archive;
  return views;
}

bool filesReadAs(const Store& store, const LockHeld& /*lock*/,
                 const TextViews& texts) {
  // The archive is read back on the pool while this thread reads the live
  // file: each is a read of the whole file.
  pool::Background<bool> archive(
      [&] { return verifiedSyncFile(store.Archive(), texts.Archive); });
  const bool live = verifiedSyncFile(store.Org(), texts.Org);
  return archive.Get() && live;
}

std::string revisionOfSnapshot(const journal::Snapshot& texts) {
  return StoreRevisionForContents(texts.Org.view(), texts.Archive.view());
}

std::string storeRevisionOf(const Store& store,
                            const journal::Snapshot& texts) {
  // The texts of the last checked read need no digest.
  if (std::optional<std::string> kept = store.Known().Reads().RevisionOf(
          texts.Org.view(), texts.Archive.view(), absl::Now())) {
    return *std::move(kept);
  }
  return store.Known().StoreRevision(texts.Org.view(), texts.Archive.view());
}

std::optional<SchemaFinding> unsupportedSchemaSource(const Store& store) {
  if (std::optional<std::string> declared = declaredMetaSkew(store.Org())) {
    return SchemaFinding{std::string(kSourceLive), *std::move(declared)};
  }
  if (exists(store.Archive())) {
    if (std::optional<std::string> declared =
            declaredMetaSkew(store.Archive())) {
      return SchemaFinding{std::string(kSourceArchive), *std::move(declared)};
    }
  }
  return std::nullopt;
}

std::optional<std::string> createPreflightFailure(const Store& store) {
  if (!emptyOrMissing(store.Org())) {
    std::string message = firstFileError(store, store.Org());
    if (!message.empty()) return message;
  }
  if (exists(store.Archive())) {
    std::string message = firstFileError(store, store.Archive());
    if (!message.empty()) return message;
  }
  return std::nullopt;
}

std::optional<std::string> createPreflightFailure(
    const Store& store, const journal::Snapshot& files) {
  // A file that is there but could not be read is read again for the
  // reason.
  auto failure = [&store](const journal::FileText& text,
                          const std::string& path) {
    return text ? firstTextError(store, std::string_view(*text))
                : firstFileError(store, path);
  };
  if (files.Org ? !files.Org->empty() : !emptyOrMissing(store.Org())) {
    std::string message = failure(files.Org, store.Org());
    if (!message.empty()) return message;
  }
  if (files.Archive || exists(store.Archive())) {
    std::string message = failure(files.Archive, store.Archive());
    if (!message.empty()) return message;
  }
  return std::nullopt;
}

std::string postWriteFailure(const Store& store, const LockHeld& lock,
                             const journal::Snapshot& files) {
  return postWriteFailure(store, lock, viewsOf(files));
}

std::string postWriteFailure(const Store& store, const LockHeld& /*lock*/,
                             const TextViews& files) {
  std::string message = files.Org ? firstTextError(store, *files.Org)
                                  : firstFileError(store, store.Org());
  if (message.empty() && exists(store.Archive())) {
    message = files.Archive ? firstTextError(store, *files.Archive)
                            : firstFileError(store, store.Archive());
  }
  return message;
}

}  // namespace internal

journal::Snapshot Store::FileSnapshot(
    const internal::LockHeld& /*lock*/) const {
  // Files that still hold the texts of the last checked read are those
  // very buffers: a write after a read holds no second copy of them. The
  // archive is read on the pool while this thread reads the live file.
  const internal::ReadMemo::KeptTexts kept = known_->Reads().Texts();
  pool::Background<journal::FileText> archive(
      [&] { return internal::readSharing(archive_, kept.Archive); });
  journal::Snapshot files{internal::readSharing(org_, kept.Live),
                          std::move(archive.Get())};
  known_->Budget(internal::snapshotBytes(files));
  return files;
}

std::string Store::UnsupportedSchemaError() const {
  std::optional<internal::SchemaFinding> finding =
      internal::unsupportedSchemaSource(*this);
  if (!finding) return "";
  std::string message = check::UnsupportedVersionMessage(finding->Declared);
  if (finding->Source == kSourceArchive)
    return absl::StrCat("archive: ", message);
  return message;
}

}  // namespace zorvil::store

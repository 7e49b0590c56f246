// The texts of both library files as they are now, their store revision,
// and the guards that run before a write: the schema version declared on the
// first line of each file, and the validation of both files before records
// are created.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "absl/strings/str_cat.h"
#include "check/check.h"
#include "record/record.h"
#include "store/internal.h"
#include "store/revision.h"
#include "store/store.h"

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

// The first error of the file, or "" when it validates.
std::string firstError(const std::string& path,
                       const record::ModeVocabulary& modes) {
  check::Result result = check::CheckWith(path, &modes);
  if (result.OK()) return "";
  const std::string& message = result.Errors.front().Message;
  return message.empty() ? std::string("validation failed") : message;
}

}  // namespace

absl::StatusOr<std::string> readFile(const std::string& path) {
  Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return absl::ErrnoToStatus(errno, "open " + path);
  std::string out;
  struct stat st;
  if (fstat(fd.get(), &st) == 0 && st.st_size > 0) {
    out.reserve(static_cast<size_t>(st.st_size));
  }
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd.get(), buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return absl::ErrnoToStatus(errno, "read " + path);
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

std::optional<std::string> readOptional(const std::string& path) {
  absl::StatusOr<std::string> text = readFile(path);
  if (!text.ok()) return std::nullopt;
  return *std::move(text);
}

std::string revisionOfSnapshot(const journal::Snapshot& texts) {
  return StoreRevisionForContents(texts.Org, texts.Archive);
}

std::pair<std::string, bool> declaredMetaSkew(const std::string& path) {
  Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return {"", false};
  absl::StatusOr<std::string> line = readLine(fd.get());
  if (!line.ok() || line->empty()) return {"", false};
  return check::UnsupportedVersion(record::Parse(*line).Records);
}

SchemaFinding unsupportedSchemaSource(const Store& store) {
  if (auto [declared, found] = declaredMetaSkew(store.Org()); found) {
    return {std::string(kSourceLive), std::move(declared), true};
  }
  if (exists(store.Archive())) {
    if (auto [declared, found] = declaredMetaSkew(store.Archive()); found) {
      return {std::string(kSourceArchive), std::move(declared), true};
    }
  }
  return {};
}

bool emptyOrMissing(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) != 0 || st.st_size == 0;
}

std::pair<std::string, bool> createPreflightFailure(const Store& store) {
  if (!emptyOrMissing(store.Org())) {
    std::string message = firstError(store.Org(), store.Modes());
    if (!message.empty()) return {std::move(message), false};
  }
  if (exists(store.Archive())) {
    std::string message = firstError(store.Archive(), store.Modes());
    if (!message.empty()) return {std::move(message), false};
  }
  return {"", true};
}

std::string postWriteFailure(const Store& store) {
  std::string message = firstError(store.Org(), store.Modes());
  if (message.empty() && exists(store.Archive())) {
    message = firstError(store.Archive(), store.Modes());
  }
  return message;
}

}  // namespace internal

journal::Snapshot Store::FileSnapshot() const {
  return {internal::readOptional(org_), internal::readOptional(archive_)};
}

std::string Store::UnsupportedSchemaError() const {
  internal::SchemaFinding finding = internal::unsupportedSchemaSource(*this);
  if (!finding.found) return "";
  std::string message = check::UnsupportedVersionMessage(finding.declared);
  if (finding.source == kSourceArchive)
    return absl::StrCat("archive: ", message);
  return message;
}

}  // namespace zorvil::store

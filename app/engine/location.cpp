/*
 * Decides which library files the engine serves and makes sure the default ones exist.
 * resolveLibraryLocation runs the engine with --paths-json, weighs the answer against the
 * environment and the default folder, and returns a location that carries either the environment
 * for engine starts or a problem. The namespace is a hash of the file paths left in that
 * environment, so it is computed last. prepareLibrary is the later step that touches the disk: it
 * refuses a location with a problem and fills in only a missing default library.
 */
#include "engine/location.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QProcess>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "core/errors.h"
#include "core/files.h"
#include "core/json.h"
#include "engine/backend_error.h"
#include "engine/packet.h"
#include "engine/process_events.h"
#include "sync/link_failure.h"
#include "sync/link_state.h"

namespace orvanta::engine {
namespace {

const QString kFileVariable = QStringLiteral("ZORVIL_FILE");
const QString kArchiveVariable = QStringLiteral("ZORVIL_ARCHIVE");
const QString kDirVariable = QStringLiteral("ZORVIL_DIR");

QString helperProblem() {
  return QStringLiteral(
      "Orvanta couldn’t locate the Zorvil helper. Reinstall the app to "
      "continue.");
}

QString incompleteProblem() {
  return QStringLiteral(
      "Your Zorvil configuration is incomplete. Set a directory or both file "
      "paths, then reopen Orvanta.");
}

// An unset variable and one set to an empty string both count as no value here, while
// libraryNamespaceOf tells the two apart.
bool hasValue(const QProcessEnvironment& env, const QString& name) {
  return !env.value(name).isEmpty();
}

// Sets all three variables together, replacing empty values too, so the folder and the file paths
// can't disagree. isLocal is what later lets prepareLibrary create the library.
void useDefaultLibrary(LibraryLocation& location, const QString& folder) {
  location.environment.insert(kDirVariable, folder);
  location.environment.insert(kFileVariable,
                              folder + QStringLiteral("/tasks.jsonl"));
  location.environment.insert(kArchiveVariable,
                              folder + QStringLiteral("/archive.jsonl"));
  location.isLocal = true;
}

std::optional<QString> defaultFolder(const QProcessEnvironment& env) {
  try {
    return core::appDataDir(env) + QStringLiteral("/Lists");
  } catch (const core::Error&) {
    return std::nullopt;  // no home at all: there is no default folder
  }
}

QCoro::Task<std::optional<LibraryLocation::Pair>> tryLookup(
    QProcessEnvironment env, std::optional<QString> engine) {
  try {
    // Stands inside the try so that failing to find the engine also ends as no answer.
    const QString executable = engine ? *engine : core::engineExecutable();
    co_return co_await lookupLibraryPaths(std::move(env), executable);
  } catch (...) {
    co_return std::nullopt;  // the lookup's own error goes nowhere
  }
}

void writeAll(int fd, const QByteArray& bytes) {
  const char* p = bytes.constData();
  qsizetype left = bytes.size();
  while (left > 0) {
    // One write may take fewer bytes than asked: if 4 of 10 go out, p moves on by 4 and the loop
    // tries again with the other 6.
    const ssize_t n = ::write(fd, p, static_cast<std::size_t>(left));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw core::PlatformError("write", errno);
    }
    p += n;
    left -= n;
  }
}

// Copies the starter into a new file: a file made meanwhile by another
// process is left as it is.
void copyStarter(const std::string& file, const QByteArray& starter) {
  // O_EXCL makes the existence check and the creation one step. Past the error branch the file is
  // therefore this call's own, which is what permits the unlink below.
  const int fd =
      ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return;
    throw core::PlatformError("open", errno);
  }
  // A failure is held back until the descriptor is closed and the file removed. The first one is
  // kept, so a close error can't hide the write error before it.
  std::optional<core::PlatformError> failure;
  try {
    writeAll(fd, starter);
    // The umask cuts down the mode given to open: a umask of 0200 would leave 0400. fchmod sets
    // exactly 0600.
    if (::fchmod(fd, 0600) != 0) throw core::PlatformError("fchmod", errno);
  } catch (const core::PlatformError& e) {
    failure = e;
  }
  if (::close(fd) != 0 && !failure)
    failure = core::PlatformError("close", errno);
  if (failure) {
    // A half-written library would be read as a damaged one.
    ::unlink(file.c_str());
    throw *failure;
  }
}

}  // namespace

LibraryLocation::Pair LibraryLocation::Pair::fromJson(
    const nlohmann::json& value) {
  return Pair{
      .configured = core::required<bool>(value, "configured"),
      .partial = core::required<bool>(value, "partial"),
      .file = core::optional<QString>(value, "file"),
      .archive = core::optional<QString>(value, "archive"),
  };
}

QString standardizedPath(const QString& path) {
  std::filesystem::path p(path.toStdString());
  if (p.is_relative()) {
    std::error_code error;
    // With the error_code overload an unreadable current folder doesn't throw; the path then stays
    // relative.
    const std::filesystem::path current = std::filesystem::current_path(error);
    if (!error) p = current / p;
  }
  // Works on the text alone, without following symlinks: "/a/./b/../c/" becomes "/a/c/" and then
  // "/a/c". The size check keeps the root "/" from being stripped to nothing.
  std::string text = p.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return QString::fromStdString(text);
}

QString libraryNamespaceOf(const QProcessEnvironment& environment) {
  QStringList paths;
  // The order is part of the hash, so swapping the two names would give existing libraries a new
  // namespace.
  for (const QString& name : {kFileVariable, kArchiveVariable}) {
    if (environment.contains(name)) {
      paths.push_back(standardizedPath(environment.value(name)));
    }
  }
  // A POSIX path can't contain a NUL, so the joined text shows where one path ends and the next
  // begins.
  const QByteArray joined = paths.join(QChar(0)).toUtf8();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(joined.constData(), static_cast<std::size_t>(joined.size()),
                 digest, &length, EVP_sha256(), nullptr) != 1 ||
      length < 12) {
    // SHA-256 is always there in OpenSSL 3; a failure here is a broken build.
    std::abort();
  }
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(digest), 12).toHex());
}

QCoro::Task<LibraryLocation::Pair> lookupLibraryPaths(
    QProcessEnvironment environment, QString engine) {
  // Resumes of this coroutine die with `anchor`, which lives in its frame.
  QObject anchor;
  QProcess process;
  process.setProgram(engine);
  process.setArguments({QStringLiteral("--paths-json")});
  process.setProcessEnvironment(environment);
  process.setStandardInputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());
  process.start(QIODevice::ReadOnly);
  // The state is tested before each wait, so a process that has already stopped, or never started,
  // is not waited for.
  while (process.state() != QProcess::NotRunning) {
    co_await internal::NextProcessEvent(&process, &anchor);
  }
  if (process.error() == QProcess::FailedToStart) {
    throw core::Error(process.errorString());
  }
  // The exit code means something only after a normal exit, so a crash is tested for separately.
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    throw BackendError(QStringLiteral("Library lookup failed."), 0);
  }
  co_return LibraryLocation::Pair::fromJson(
      parseJsonText(process.readAllStandardOutput()));
}

QCoro::Task<LibraryLocation> resolveLibraryLocation(
    QProcessEnvironment environment, std::optional<QString> engine) {
  // The folder and the eligibility are worked out now because environment is moved from further
  // down.
  const std::optional<QString> folder = defaultFolder(environment);
  const bool defaultEligible = !hasValue(environment, kFileVariable) &&
                               !hasValue(environment, kArchiveVariable) &&
                               !hasValue(environment, kDirVariable);
  // Asked every time, before anything is decided.
  const std::optional<LibraryLocation::Pair> answer =
      co_await tryLookup(environment, std::move(engine));

  LibraryLocation location;
  location.environment = std::move(environment);
  // An existing default file wins even without an answer, so a missing engine doesn't by itself
  // make that library a problem.
  if (defaultEligible && folder &&
      QFileInfo::exists(*folder + QStringLiteral("/tasks.jsonl"))) {
    useDefaultLibrary(location, *folder);
  } else if (!answer) {
    location.problem = helperProblem();
  } else if (defaultEligible && folder && !answer->configured &&
             !answer->partial) {
    useDefaultLibrary(location, *folder);
  } else if (answer->file && answer->archive) {
    location.environment.insert(kFileVariable, *answer->file);
    location.environment.insert(kArchiveVariable, *answer->archive);
  } else {
    // Reached, for example, when ZORVIL_DIR is set but the engine reports neither path, or when it
    // reports a file without an archive.
    location.problem = incompleteProblem();
  }
  location.libraryNamespace = libraryNamespaceOf(location.environment);
  co_return location;
}

void LibraryLocation::prepareLibrary(
    const std::optional<QByteArray>& starter) const {
  if (problem) throw BackendError(*problem, 0);
  if (!isLocal || !environment.contains(kDirVariable)) return;
  const QString dir = environment.value(kDirVariable);
  core::makeFolders(dir);
  const std::string folder = QFile::encodeName(dir).toStdString();
  const std::string file = folder + "/tasks.jsonl";
  struct stat info {};
  // Any stat failure counts as a missing file and goes on to the checks below.
  if (::stat(file.c_str(), &info) == 0) return;
  // A linked library whose file is gone is never replaced by an empty one.
  if (sync::isLinked(libraryNamespace, core::appDataDir(environment))) {
    throw sync::LinkFailure(sync::LinkFailure::Case::missingFiles);
  }
  if (!starter) {
    throw BackendError(
        QStringLiteral("The starter library is missing. Reinstall Orvanta to "
                       "create a new list."),
        0);
  }
  // If another process creates the file after the stat above, copyStarter returns quietly and that
  // file stands.
  copyStarter(file, *starter);
}

}  // namespace orvanta::engine

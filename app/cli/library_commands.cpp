/*
 * Turns command-line words into requests to the engine and the answers into JSON bytes. Each
 * public factory returns a Command closure that hands its arguments to a coroutine in the
 * anonymous namespace, which checks them, awaits the backend and builds the reply. Drawing,
 * decoding and the attachment work come in as function objects, so they can be replaced without
 * touching the checks. The backend and the location are held by reference and must outlive the
 * returned task. The api path differs: it lends the standard streams to a child process and ends
 * by throwing an exit status.
 */
#include "cli/library_commands.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/time/time.h"
#include "core/async.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/json.h"
#include "core/paths.h"
#include "delegation/targets.h"
#include "engine/backend.h"
#include "engine/backend_error.h"
#include "engine/day_keys.h"
#include "engine/snapshot_reader.h"
#include "images/attachment_command.h"
#include "images/day_postcard.h"
#include "list/task_list_rows.h"

namespace orvanta::cli {
namespace {

// The shared last step of dataOf, view and postcard, so their replies are written with the same
// options.
QByteArray written(const nlohmann::ordered_json& value) {
  return QByteArray::fromStdString(core::writeJson(value));
}

// The reply's data, written again as it came.
QCoro::Task<QByteArray> dataOf(engine::PairTransport& backend, QString path,
                               QString method = QStringLiteral("GET")) {
  const engine::Packet packet =
      co_await backend.sendRequest(std::move(path), std::move(method));
  co_return written(packet.data);
}

QCoro::Task<QByteArray> view(QStringList arguments,
                             engine::PairTransport& backend) {
  // Both arguments are optional by position: a sort can only be given after a list, so a single
  // word is taken as the list.
  const std::string list =
      arguments.size() > 0 ? arguments[0].toStdString() : std::string("today");
  const std::string sort = arguments.size() > 1 ? arguments[1].toStdString()
                                                : std::string("natural");
  const list::TaskListRows rows =
      co_await list::taskListRows(backend, list, sort, std::string());
  auto out = nlohmann::ordered_json::array();
  for (const engine::Item* item : rows.items) out.push_back(item->toJson());
  co_return written(out);
}

QCoro::Task<QByteArray> get(QStringList arguments,
                            engine::PairTransport& backend) {
  // value(0) answers an empty string when no ID was given, so a missing ID goes through the same
  // check as a malformed one. The check comes before the text is put into a request path.
  const std::string id =
      delegation::checkTaskID(arguments.value(0).toStdString());
  co_return co_await dataOf(
      backend, QStringLiteral("/tasks/") + QString::fromStdString(id));
}

// Status 0 marks an error in the arguments. Being noreturn, it lets the code after a failed check
// rely on that check having passed.
[[noreturn]] void refuse(const char* message) {
  throw engine::BackendError(QString::fromUtf8(message), 0);
}

QCoro::Task<QByteArray> postcard(QStringList arguments,
                                 engine::PairTransport& backend,
                                 MakePostcard make, GuiServices gui) {
  const engine::LibrarySnapshot snapshot =
      co_await engine::SnapshotDecoder::readSnapshot(backend, true, true);
  // A reference into `snapshot`, which stays in this coroutine's frame to the end.
  const std::string& today = snapshot.today();
  std::string day = today;
  // The day is taken off the list when present, so what remains is either nothing or the --png
  // part. With "--png card.png" alone, the day stays the library's today.
  if (!arguments.isEmpty() && arguments.front() != QLatin1String("--png")) {
    day = arguments.takeFirst().toStdString();
  }
  // Read and written back unchanged, so "2026-2-3" and "2026-02-30" fail.
  const std::optional<absl::Time> time = engine::dateFromDayKey(day);
  // Comparing the keys as text gives calendar order only because both are zero-padded, which the
  // round trip has just ensured for `day`: "2026-03-01" sorts after "2026-02-28" and is refused
  // when that is today.
  if (!time || engine::utcDayKey(*time) != day || day > today) {
    refuse("Use a valid YYYY-MM-DD date through today.");
  }
  // Exactly two words must be left. "--png" without a file leaves one and "--png a.png b" leaves
  // three; both end in the refusal below.
  const bool png =
      arguments.size() == 2 && arguments.front() == QLatin1String("--png");
  if (!png && !arguments.isEmpty()) {
    refuse("Use postcard [YYYY-MM-DD] [--png FILE].");
  }
  const Postcard card = make(day, snapshot);
  if (png) {
    // Only the PNG needs the drawing service, so a plain postcard still works where none was
    // supplied.
    if (!gui.postcardPng) throw notAvailableError(QStringLiteral("postcard"));
    const QByteArray bytes = gui.postcardPng(card);
    const QString file = arguments[1];
    // The lambda may hold references because `file` and `bytes` live in this suspended frame until
    // the write ends. Only the write leaves the calling thread; the drawing above does not. A
    // failed write is rethrown here, so no reply follows it.
    co_await core::runConcurrently(
        [&file, &bytes] { core::writeNewFile(file, bytes); });
  }
  co_return written(nlohmann::ordered_json{{"date", card.date},
                                           {"completed", card.completed}});
}

QCoro::Task<QByteArray> attachments(QStringList arguments,
                                    const engine::LibraryLocation& location,
                                    engine::PairTransport& backend,
                                    RunAttachments run, GuiServices gui) {
  const QString verb = arguments.value(0);
  // Adding and removing change a task's images, so these two ask for the task with "?source=live"
  // below.
  const bool live =
      verb == QLatin1String("add") || verb == QLatin1String("remove");
  if (arguments.size() >= 2 && (live || verb == QLatin1String("list") ||
                                verb == QLatin1String("export"))) {
    // The lower-cased ID serves the check and the request only; `run` later gets the argument as
    // it was typed.
    const std::string id =
        delegation::checkTaskID(arguments[1].toLower().toStdString());
    // Only that the task is there (and live, to change its images).
    (void)co_await backend.sendRequest(
        QStringLiteral("/tasks/") + QString::fromStdString(id) +
            (live ? QStringLiteral("?source=live") : QString()),
        QStringLiteral("GET"));
  }
  // Other verbs, and a verb without an ID, arrive here without a request to the engine and are
  // left to `run` to judge.
  co_return co_await run(std::move(arguments), location.libraryNamespace,
                         attachmentsDirectory(location.environment), gui);
}

// Starts `program` with `arguments` and `environment` on this process's
// streams and waits for it on the thread pool. Throws core::PlatformError
// when it cannot start.
QCoro::Task<int> runInherited(const QString& program,
                              const QStringList& arguments,
                              const QStringList& environment) {
  std::vector<std::string> texts;
  texts.push_back(QFile::encodeName(program).toStdString());
  for (const QString& a : arguments) texts.push_back(a.toStdString());
  // Marks where the arguments end in `texts`. For the api command the program and "--stdio" make
  // it 2, so indexes 0 and 1 go to argv and the rest to envp.
  const std::size_t argc = texts.size();
  for (const QString& e : environment) texts.push_back(e.toStdString());
  std::vector<char*> argv;
  std::vector<char*> envp;
  // Pointers are taken only once `texts` is complete: growing the vector moves its strings, and a
  // short string keeps its characters inside itself, so earlier pointers would dangle.
  for (std::size_t i = 0; i < texts.size(); ++i) {
    (i < argc ? argv : envp).push_back(texts[i].data());
  }
  // posix_spawn finds the end of both arrays by their null pointer.
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int started =
      posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data());
  // posix_spawn returns the error number itself and does not report through errno.
  if (started != 0) throw core::PlatformError("posix_spawn", started);
  co_return co_await core::runConcurrently([pid] {
    int status = 0;
    // A signal can interrupt the wait while the child still runs, so EINTR waits again. Any other
    // failure is answered as status 1.
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return 1;
    }
    // Follows the shell's convention: a child ended by signal 9 gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
  });
}

QCoro::Task<QByteArray> api(const engine::LibraryLocation& location,
                            engine::PairTransport& backend) {
  // Done before the child starts, so that the engine finds the library prepared.
  location.prepareLibrary();
  auto* engine = dynamic_cast<engine::ZorvilBackend*>(&backend);
  if (engine == nullptr) {
    throw engine::BackendError(
        QStringLiteral("The api command needs the engine program."), 0);
  }
  const QStringList arguments{QStringLiteral("--stdio")};
  // The child gets exactly the location's environment, not a copy of this process's own.
  const int status = co_await runInherited(engine->executable(), arguments,
                                           location.environment.toStringList());
  // Thrown for status 0 as well: the child has already written its output to the shared streams,
  // so there are no reply bytes to return.
  throw ExitStatus(status);
}

}  // namespace

// The lambda is a plain function that starts the coroutine. The arguments are moved into the
// coroutine's frame, so nothing there depends on the closure.
Command viewCommand() {
  return [](QStringList arguments, const engine::LibraryLocation&,
            engine::PairTransport& backend) {
    return view(std::move(arguments), backend);
  };
}

Command getCommand() {
  return [](QStringList arguments, const engine::LibraryLocation&,
            engine::PairTransport& backend) {
    return get(std::move(arguments), backend);
  };
}

Command projectsCommand() {
  return [](QStringList, const engine::LibraryLocation&,
            engine::PairTransport& backend) {
    return dataOf(backend, QStringLiteral("/projects"));
  };
}

Command migrateCommand() {
  return [](QStringList, const engine::LibraryLocation&,
            engine::PairTransport& backend) {
    return dataOf(backend,
                  QStringLiteral("/migrations/cancelled-checklist-items"),
                  QStringLiteral("POST"));
  };
}

// Fits where a MakePostcard is wanted. The postcard command calls it after its own checks, so a
// bad date is still refused with the date message.
Postcard postcardNotAvailable(const std::string&,
                              const engine::LibrarySnapshot&) {
  throw notAvailableError(QStringLiteral("postcard"));
}

Postcard dayPostcard(const std::string& day,
                     const engine::LibrarySnapshot& snapshot) {
  const images::DayPostcard card = images::DayPostcard::of(day, snapshot);
  return Postcard{.date = card.date, .completed = card.completed};
}

// `make` and `gui` are copied into the coroutine's parameters at each call, so a running postcard
// does not need this Command to stay alive.
Command postcardCommand(MakePostcard make, GuiServices gui) {
  return [make = std::move(make), gui = std::move(gui)](
             QStringList arguments, const engine::LibraryLocation&,
             engine::PairTransport& backend) {
    return postcard(std::move(arguments), backend, make, gui);
  };
}

QCoro::Task<QByteArray> runAttachments(QStringList arguments,
                                       QString libraryNamespace,
                                       QString directory,
                                       const GuiServices& gui) {
  // Copies the decode function instead of keeping a reference to `gui`. Having no decoder and
  // failing to decode an image both give nullopt.
  images::ImageDecoder decoder =
      [decode = gui.decodeImage](
          const QByteArray& bytes) -> std::optional<images::DecodedImage> {
    if (!decode) return std::nullopt;
    const auto decoded = decode(bytes);
    if (!decoded) return std::nullopt;
    return images::DecodedImage{decoded->format, decoded->thumbnail};
  };
  // Nothing is awaited here, so the command runs to its end on the calling thread.
  co_return images::AttachmentCommand(std::move(decoder))
      .run(arguments, libraryNamespace, directory);
}

QString attachmentsDirectory(const QProcessEnvironment& environment) {
  return core::appDataDir(environment) + QStringLiteral("/Attachments");
}

Command attachmentsCommand(RunAttachments run, GuiServices gui) {
  return [run = std::move(run), gui = std::move(gui)](
             QStringList arguments, const engine::LibraryLocation& location,
             engine::PairTransport& backend) {
    return attachments(std::move(arguments), location, backend, run, gui);
  };
}

Command apiCommand() {
  return [](QStringList, const engine::LibraryLocation& location,
            engine::PairTransport& backend) { return api(location, backend); };
}

}  // namespace orvanta::cli

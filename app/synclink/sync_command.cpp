/*
 * Answers the words after `sync` on the command line with JSON. `run` sends `background` to
 * SyncBackground, answers help without a link, and passes the rest to `dispatch`, which picks the
 * link operation by matching the words. Standard input, the agent and the clipboard are reached
 * through Services, so a caller can replace them. A command that ended or replaced the link then
 * has the agent switched off. The clipboard is served by a separate process that `startHolder`
 * launches and that stays on after the command.
 */
#include "synclink/sync_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <array>
#include <cerrno>
#include <exception>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "core/async.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/paths.h"
#include "engine/backend.h"
#include "engine/backend_error.h"
#include "platform/systemd_agent.h"
#include "sync/link_failure.h"
#include "sync/link_settings.h"

namespace orvanta::synclink {
namespace {

using Case = sync::LinkFailure::Case;

constexpr char kUsage[] =
    "Use sync --help. Pairing codes are accepted only on standard input.";
constexpr char kJoinUsage[] =
    "Use sync join - --choices FILE --token TOKEN, with the token from sync "
    "review.";
constexpr char kChoicesError[] =
    "The choices file must be JSON like {\"prefer\": \"library\", "
    "\"choices\": {\"ID\": \"device\"}}.";
constexpr char kNoClipboard[] = "No clipboard is available in this session.";

// A pairing code is one short line; more than this is not one.
constexpr std::size_t kLineLimit = 65536;
// How long a holder may take to own the clipboard.
constexpr int kHolderStartMs = 10000;

[[noreturn]] void refuse(const char* message) {
  throw engine::BackendError(QString::fromUtf8(message), 0);
}

// The count must match as well as each word, so "now" with anything after it is not "now".
bool is(const QStringList& words, std::initializer_list<const char*> exact) {
  if (words.size() != static_cast<qsizetype>(exact.size())) return false;
  qsizetype i = 0;
  for (const char* word : exact) {
    if (words[i++] != QLatin1String(word)) return false;
  }
  return true;
}

QByteArray reply(const nlohmann::ordered_json& value) {
  return QByteArray::fromStdString(
      core::writeJson(value, SyncCommand::replyEncoder()));
}

// Up to the first line end of standard input; none when it ends at once.
std::optional<QByteArray> firstInputLine() {
  QByteArray line;
  char c = 0;
  for (;;) {
    // One byte at a time, so input after the line end is left unread for whoever reads next.
    const ssize_t n = ::read(0, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // End of input and a read error are treated alike: bytes already read still count as a line.
    if (n <= 0) break;
    // An empty line gives an empty array, not none; none means that input ended before any byte.
    if (c == '\n') return line;
    // At 65536 bytes the line is returned as it stands, without the byte just read.
    if (static_cast<std::size_t>(line.size()) >= kLineLimit) return line;
    line.append(c);
  }
  if (line.isEmpty()) return std::nullopt;
  return line;
}

QCoro::Task<std::optional<QByteArray>> readStandardInputLine() {
  // The read can block for as long as nobody types, so it is handed to runConcurrently and
  // awaited.
  co_return co_await core::runConcurrently(firstInputLine);
}

QCoro::Task<QString> readCode(const SyncCommand::Services& services) {
  const std::optional<QByteArray> line = co_await services.readLine();
  // Closed input fails as an invalid code here, whereas an empty line is passed on as an empty
  // code.
  if (!line) throw sync::LinkFailure(Case::invalidCode);
  co_return QString::fromUtf8(*line);
}

QCoro::Task<RejoinChoices> readChoices(QString path) {
  std::optional<QByteArray> bytes;
  try {
    // Capturing `path` by reference holds because this frame owns it and stays suspended until the
    // read is done.
    bytes = co_await core::runConcurrently(
        [&path] { return core::readFileIfPresent(path); });
  } catch (const core::Error&) {
    bytes.reset();
  }
  // A missing file, an unreadable one and malformed JSON all give the same message.
  if (!bytes) refuse(kChoicesError);
  co_return SyncCommand::choicesOf(*bytes);
}

// The sync agent is switched off once the link it synced has ended or been
// replaced; nothing of this fails the command.
QCoro::Task<> switchAgentOff(const SyncCommand::Services& services) {
  try {
    if (!services.installed()) co_return;
    const std::unique_ptr<system::BackgroundAgentService> agent =
        services.agent();
    if (agent == nullptr) co_return;
    if (system::isActive(co_await agent->status())) {
      co_await agent->unregisterAgent();
    }
  } catch (...) {
    // Left as it is; the agent's own check finds the link gone.
  }
}

QCoro::Task<LinkReceipt> syncNowHeld(LibraryLink& link) {
  // Begun outside the try, so a refused transaction goes straight to the caller with nothing to
  // end.
  core::FileLock guard = link.beginTransaction();
  std::exception_ptr failure;
  LinkReceipt receipt;
  try {
    receipt = co_await link.syncNow();
  } catch (...) {
    // Kept until endTransaction has run, so that the transaction ends on failure as well as
    // success.
    failure = std::current_exception();
  }
  link.endTransaction(std::move(guard));
  if (failure) std::rethrow_exception(failure);
  co_return receipt;
}

// The first match wins. The arguments are references, so the caller must await the task while they
// still exist, as `run` does.
QCoro::Task<nlohmann::ordered_json> dispatch(
    const QStringList& words, LibraryLink& link,
    const engine::LibraryLocation& location,
    const SyncCommand::Services& services) {
  if (words.isEmpty() || is(words, {"status"})) {
    co_return (co_await link.status()).toJson();
  }
  if (is(words, {"start"})) co_return (co_await link.start()).toJson();
  // Exactly two words; a `join -` with options after it is taken further down.
  if (is(words, {"join", "-"})) {
    QString code = co_await readCode(services);
    co_return (co_await link.join(std::move(code))).toJson();
  }
  // The size is tested first because words[1] needs two words.
  const bool dash = words.size() >= 2 && words[1] == QLatin1String("-");
  if (dash && words[0] == QLatin1String("review")) {
    // Options are parsed before the code is read, so a mistyped one is refused without waiting for
    // input.
    const SyncCommand::Options options = SyncCommand::readOptions(
        words.mid(2),
        {QStringLiteral("--choices"), QStringLiteral("--detail")});
    QString code = co_await readCode(services);
    RejoinChoices choices;
    if (const auto it = options.find(QStringLiteral("--choices"));
        it != options.end()) {
      choices = co_await readChoices(it->second);
    }
    // Left out, `--detail` gives none; given as "," it gives an empty list, which is a different
    // request. "a,,b" gives two ids.
    std::optional<std::vector<std::string>> detail;
    if (const auto it = options.find(QStringLiteral("--detail"));
        it != options.end()) {
      detail.emplace();
      for (const QString& id :
           it->second.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        detail->push_back(id.toStdString());
      }
    }
    const RejoinReview review =
        co_await link.review(std::move(code), choices.prefer,
                             std::move(choices.choices), std::move(detail));
    co_return review.toJson();
  }
  if (dash && words[0] == QLatin1String("join")) {
    const SyncCommand::Options options = SyncCommand::readOptions(
        words.mid(2), {QStringLiteral("--choices"), QStringLiteral("--token")});
    const auto file = options.find(QStringLiteral("--choices"));
    const auto token = options.find(QStringLiteral("--token"));
    // Both options are required here, though `readOptions` itself accepts any subset.
    if (file == options.end() || token == options.end()) refuse(kJoinUsage);
    // The file comes before the code, so a bad one is refused before standard input is read.
    RejoinChoices choices = co_await readChoices(file->second);
    QString code = co_await readCode(services);
    co_return (co_await link.join(std::move(code), std::move(choices),
                                  token->second.toStdString()))
        .toJson();
  }
  if (is(words, {"recovery"})) {
    const SyncCommand::RecoveryAnswer answer{co_await link.recovery()};
    co_return answer.toJson();
  }
  if (is(words, {"undo-join"})) co_return (co_await link.undoJoin()).toJson();
  // Without `--confirm` the words match nothing and end in the usage error; `delete` works the
  // same way.
  if (is(words, {"copy-code", "--confirm"})) {
    const std::string code = co_await link.pairingCode();
    co_await services.copyCode(QString::fromStdString(code),
                               location.environment);
    co_return (co_await link.status()).toJson();
  }
  if (is(words, {"now"})) co_return (co_await syncNowHeld(link)).toJson();
  if (is(words, {"disconnect"})) {
    co_return (co_await link.disconnect(false)).toJson();
  }
  if (is(words, {"delete", "--confirm"})) {
    co_return (co_await link.disconnect(true)).toJson();
  }
  // Any words not matched above land here, such as `review` without its dash.
  refuse(kUsage);
}

// Looks at the first word alone, which is enough because `run` asks after `dispatch` has accepted
// the whole command.
bool endsLink(const QStringList& words) {
  static const QStringList kEnding = {
      QStringLiteral("start"), QStringLiteral("join"),
      QStringLiteral("disconnect"), QStringLiteral("delete"),
      QStringLiteral("undo-join")};
  return !words.isEmpty() && kEnding.contains(words.front());
}

SyncBackground backgroundOf(engine::PairTransport& backend) {
  // Background sync needs the engine's own location and program path, which the general transport
  // type does not offer, so any other transport is refused.
  auto* engine = dynamic_cast<engine::ZorvilBackend*>(&backend);
  if (engine == nullptr) {
    refuse("The sync background command needs the engine program.");
  }
  return SyncBackground::make(*engine);
}

void closeQuietly(int fd) {
  if (fd >= 0) ::close(fd);
}

// Starts the holder with `code` on its input and waits until it says it
// owns the clipboard; false when it cannot.
bool startHolder(const QString& program, const QByteArray& code,
                 const QProcessEnvironment& environment) {
  // `input` carries the code to the holder and `ready` brings its answer back; index 0 is the
  // reading end of each.
  std::array<int, 2> input{-1, -1};
  std::array<int, 2> ready{-1, -1};
  // Close-on-exec keeps this side's pipe ends out of the holder. If it inherited the writing end
  // of `input`, it would not see its input end.
  if (::pipe2(input.data(), O_CLOEXEC) != 0) return false;
  if (::pipe2(ready.data(), O_CLOEXEC) != 0) {
    closeQuietly(input[0]);
    closeQuietly(input[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicates made here do not carry the close-on-exec flag, so they stay open in the holder
  // as its input and output.
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_adddup2(&actions, ready[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A blocked signal mask and an ignored SIGPIPE would be inherited across the spawn, so the
  // holder is given an empty mask and the default action.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  // Its own session: it outlives this command and its terminal.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID |
                                            POSIX_SPAWN_SETSIGMASK |
                                            POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);

  const QByteArray path = QFile::encodeName(program);
  QByteArray argument(kHoldClipboardArgument);
  std::vector<char*> argv = {const_cast<char*>(path.constData()),
                             argument.data(), nullptr};
  // Owns the bytes that `envp` points at. The pointers are taken once the list is complete, and
  // both must last until posix_spawn returns.
  std::vector<QByteArray> variables;
  for (const QString& entry : environment.toStringList()) {
    variables.push_back(entry.toLocal8Bit());
  }
  std::vector<char*> envp;
  for (QByteArray& entry : variables) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  // Returns an error number directly, not through errno; 0 is success.
  const int spawned = ::posix_spawn(&pid, path.constData(), &actions,
                                    &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The holder has its own copies of these ends. With ready[1] left open here, a holder that died
  // would cause no hang-up and the poll would run its full time.
  closeQuietly(input[0]);
  closeQuietly(ready[1]);
  if (spawned != 0) {
    closeQuietly(input[1]);
    closeQuietly(ready[0]);
    return false;
  }

  const QByteArray line = code + '\n';
  qsizetype written = 0;
  // A write may take part of the line, so the loop goes on from where it stopped. A failed write
  // just ends it; the outcome is judged by the holder's answer.
  while (written < line.size()) {
    const ssize_t n =
        ::write(input[1], line.constData() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += n;
  }
  // Closing tells the holder that no more input follows.
  closeQuietly(input[1]);

  char answer = 0;
  bool answered = false;
  pollfd waiting{.fd = ready[0], .events = POLLIN, .revents = 0};
  int polled = 0;
  // A signal restarts the wait with the full ten seconds.
  do {
    polled = ::poll(&waiting, 1, kHolderStartMs);
  } while (polled < 0 && errno == EINTR);
  // The poll also wakes on a hang-up, where read returns 0, so a holder that exits early counts as
  // no answer.
  if (polled > 0) answered = ::read(ready[0], &answer, 1) == 1;
  closeQuietly(ready[0]);
  // No waitpid on success: the holder must keep running to serve the clipboard.
  if (answered && answer == '1') return true;
  // After a timeout the holder is still running, so it is killed before the wait that collects it.
  if (polled == 0) ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return false;
}

}  // namespace

QCoro::Task<> copyToClipboardHolder(QString code,
                                    QProcessEnvironment environment) {
  // Tested in the environment the holder will be given, not in this process's own.
  if (environment.value(QStringLiteral("DISPLAY")).isEmpty()) {
    refuse(kNoClipboard);
  }
  const QString program = core::selfExecutable();
  const QByteArray bytes = code.toUtf8();
  // startHolder can block for ten seconds or more, hence runConcurrently. The captures by
  // reference hold because this frame waits for it.
  const bool held = co_await core::runConcurrently(
      [&] { return startHolder(program, bytes, environment); });
  if (!held) refuse(kNoClipboard);
}

nlohmann::ordered_json SyncCommand::RecoveryAnswer::toJson() const {
  // With nothing to recover the key is still present, with null.
  return {{"recovery",
           recovery ? recovery->toJson() : nlohmann::ordered_json(nullptr)}};
}

SyncCommand::Services SyncCommand::Services::ofProcess() {
  return Services{
      .readLine = readStandardInputLine,
      .agent =
          [] {
            return std::make_unique<platform::SystemdUserAgent>(
                QString::fromLatin1(platform::kSyncAgent));
          },
      .installed = system::isInstalled,
      .copyCode = copyToClipboardHolder,
      .background = backgroundOf,
  };
}

QCoro::Task<QByteArray> SyncCommand::run(
    QStringList arguments, engine::PairTransport& backend,
    const engine::LibraryLocation& location, LibraryLink* link,
    Services services) {
  // Comes first because SyncBackground makes a link of its own; `link` is not used on this path.
  if (!arguments.isEmpty() &&
      arguments.front() == QLatin1String("background")) {
    SyncBackground background = services.background(backend);
    co_return co_await background.backgroundReply(arguments.mid(1));
  }
  if (is(arguments, {"--help"}) || is(arguments, {"help"})) {
    co_return helpReply();
  }
  // Declared out here so that a link made below lives until the reply is built. A link passed in
  // stays the caller's.
  std::unique_ptr<LibraryLink> own;
  if (link == nullptr) {
    own = makeLibraryLink(
        backend, sync::LinkSettings::forLibrary(location.libraryNamespace,
                                                location.environment, true));
    link = own.get();
  }
  const nlohmann::ordered_json answer =
      co_await dispatch(arguments, *link, location, services);
  // Reached when `dispatch` has returned, so a command that threw leaves the agent as it was.
  if (endsLink(arguments)) co_await switchAgentOff(services);
  co_return reply(answer);
}

// Takes the words in pairs of option and value, in any order. An unknown option, a repeated one or
// one without a value is refused: in "--choices f --token" the third word, at i = 2, has nothing
// after it. The value is taken as it stands, even if it looks like an option.
SyncCommand::Options SyncCommand::readOptions(const QStringList& words,
                                              const QStringList& allowed) {
  Options options;
  for (qsizetype i = 0; i < words.size(); i += 2) {
    const QString& option = words[i];
    if (!allowed.contains(option) || options.contains(option) ||
        i + 1 >= words.size()) {
      refuse(kUsage);
    }
    options.emplace(option, words[i + 1]);
  }
  return options;
}

core::JsonWriteOptions SyncCommand::replyEncoder() {
  return {.sortedKeys = true, .escapeSlashes = false};
}

QByteArray SyncCommand::helpReply() {
  const nlohmann::ordered_json usage = {
      {"usage",
       nlohmann::ordered_json::array({
           "sync background status|enable|check|disable",
           "sync status",
           "sync start",
           "sync copy-code --confirm (clipboard persists until replaced)",
           "sync join -",
           "sync review - [--choices FILE] [--detail ID,ID]",
           "sync join - --choices FILE --token TOKEN",
           "sync recovery",
           "sync undo-join",
           "sync now",
           "sync disconnect",
           "sync delete --confirm",
       })}};
  return QByteArray::fromStdString(core::writeJson(usage));
}

RejoinChoices SyncCommand::choicesOf(const QByteArray& bytes) {
  // The last argument turns exceptions off, so malformed text comes back as a discarded value.
  // Valid JSON of the wrong shape makes fromJson throw instead, and both end in the same message.
  const nlohmann::json parsed =
      nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (parsed.is_discarded()) refuse(kChoicesError);
  try {
    return RejoinChoices::fromJson(parsed);
  } catch (const std::exception&) {
    refuse(kChoicesError);
  }
}

}  // namespace orvanta::synclink

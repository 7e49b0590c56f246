/*
 * Lets the app switch its own background timer on and off through the systemctl command and report
 * which state it is in. The unit files are looked up in a folder worked out from the executable's
 * path, and status() accepts them only when the service's ExecStart= leads to that same
 * executable. Every systemctl call goes through runProcess(), which awaits the child process and
 * records how it went. status() turns that record into an enum value, while registerAgent() and
 * unregisterAgent() go through runSystemctl(), which throws core::Error on any failure.
 */
#include "platform/systemd_agent.h"

#include <QByteArrayList>
#include <QCoroProcess>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <chrono>
#include <optional>
#include <utility>

#include "core/errors.h"
#include "core/paths.h"

namespace orvanta::platform {
namespace {

using system::BackgroundAgentStatus;

// Unit files are a few hundred bytes; anything bigger is not ours.
constexpr qint64 kUnitFileLimit = 64 * 1024;
// Counts from a successful start; starting has its own five seconds in runProcess().
constexpr std::chrono::seconds kSystemctlTimeout(30);

QString ownExecutable() {
  try {
    return core::selfExecutable();
  } catch (const core::Error&) {
    return {};  // reads as unavailable
  }
}

std::optional<QByteArray> readUnitFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  // Asking for one byte over the limit tells a file of exactly 65536 bytes, which is accepted,
  // from a longer one, which is not.
  QByteArray bytes = file.read(kUnitFileLimit + 1);
  if (bytes.size() > kUnitFileLimit) return std::nullopt;
  return bytes;
}

// The same file, links resolved; "" when it does not exist.
QString canonical(const QString& path) {
  return QFileInfo(path).canonicalFilePath();
}

// The first word of an ExecStart= value with its quoting undone.
std::optional<QByteArray> firstWord(QByteArray value) {
  // Skips the prefix characters systemd allows before the path, so "-/usr/bin/x" yields
  // "/usr/bin/x".
  qsizetype i = 0;
  while (i < value.size() && QByteArray("@-:+!").contains(value[i])) ++i;
  QByteArray word;
  if (i < value.size() && (value[i] == '"' || value[i] == '\'')) {
    const char quote = value[i++];
    while (true) {
      if (i >= value.size()) return std::nullopt;  // unterminated
      const char c = value[i++];
      if (c == quote) break;
      // Inside quotes a backslash keeps the next byte as it is, so an escaped quote does not end
      // the word.
      if (c == '\\') {
        if (i >= value.size()) return std::nullopt;
        word += value[i++];
      } else {
        word += c;
      }
    }
  } else {
    while (i < value.size() && value[i] != ' ' && value[i] != '\t') {
      word += value[i++];
    }
  }
  return word;
}

// `word` with "%%" undone; none when it holds any other specifier.
std::optional<QByteArray> withoutSpecifiers(const QByteArray& word) {
  QByteArray out;
  // "/opt/a%%b" becomes "/opt/a%b", while "%h/x" or a lone "%" at the end gives none, since a path
  // that systemd would expand cannot be compared here.
  for (qsizetype i = 0; i < word.size(); ++i) {
    if (word[i] != '%') {
      out += word[i];
      continue;
    }
    if (i + 1 >= word.size() || word[i + 1] != '%') return std::nullopt;
    out += '%';
    ++i;
  }
  return out;
}

// exitCode stays -1 unless the program ended normally, so a timeout or a crash never looks like
// success.
struct Outcome {
  bool started = false;
  int exitCode = -1;
  QByteArray output;
  QByteArray error;
};

// The parameters are taken by value because the coroutine outlives the caller's expression:
// references to temporaries would dangle after the first suspension.
QCoro::Task<Outcome> runProcess(QString program, QStringList arguments) {
  QProcess process;
  process.setProgram(program);
  process.setArguments(arguments);
  process.setStandardInputFile(QProcess::nullDevice());
  Outcome outcome;
  // A program that cannot start would only be noticed when the start times
  // out.
  const QFileInfo file(program);
  if (!file.isFile() || !file.isExecutable()) co_return outcome;
  if (!co_await qCoro(process).start(QIODevice::ReadOnly,
                                     std::chrono::seconds(5))) {
    co_return outcome;
  }
  outcome.started = true;
  if (!co_await qCoro(process).waitForFinished(kSystemctlTimeout)) {
    // The second wait lets the killed child be reaped before `process` is destroyed, as destroying
    // a QProcess that still runs blocks the thread.
    process.kill();
    (void)co_await qCoro(process).waitForFinished(std::chrono::seconds(5));
    outcome.error = "systemctl did not answer in time.";
    co_return outcome;
  }
  outcome.output = process.readAllStandardOutput();
  outcome.error = process.readAllStandardError();
  if (process.exitStatus() == QProcess::NormalExit) {
    outcome.exitCode = process.exitCode();
  }
  co_return outcome;
}

}  // namespace

// Returns only on exit status 0. Otherwise the error carries the program's own standard error when
// there is some, else the second argument and the status.
QCoro::Task<> runSystemctl(QString program, QStringList arguments) {
  const Outcome outcome = co_await runProcess(program, arguments);
  if (outcome.started && outcome.exitCode == 0) co_return;
  if (!outcome.started) {
    throw core::Error(QStringLiteral("Orvanta could not run %1.").arg(program));
  }
  const QString message = QString::fromUtf8(outcome.error).trimmed();
  if (!message.isEmpty()) throw core::Error(message);
  throw core::Error(
      QStringLiteral("systemctl %1 ended with status %2.")
          .arg(arguments.value(1), QString::number(outcome.exitCode)));
}

// Takes the first ExecStart= of [Service] that follows the last empty one: "/a", "", "/b" gives
// "/b", but "/a", "/b" gives "/a". Returns an empty string when there is none or its program
// cannot be read literally.
QString execStartProgram(const QByteArray& unitFile) {
  bool inService = false;
  std::optional<QByteArray> value;
  for (const QByteArray& rawLine : unitFile.split('\n')) {
    const QByteArray line = rawLine.trimmed();
    if (line.isEmpty() || line.startsWith('#') || line.startsWith(';')) {
      continue;
    }
    if (line.startsWith('[')) {
      inService = line == "[Service]";
      continue;
    }
    const qsizetype equals = line.indexOf('=');
    if (!inService || equals < 0 ||
        line.left(equals).trimmed() != "ExecStart") {
      continue;
    }
    const QByteArray assigned = line.mid(equals + 1).trimmed();
    // An empty assignment clears the ones before it.
    if (assigned.isEmpty()) {
      value.reset();
    } else if (!value) {
      value = assigned;
    }
  }
  if (!value) return {};
  const auto word = firstWord(*value);
  if (!word || word->isEmpty()) return {};
  const auto program = withoutSpecifiers(*word);
  return program ? QFile::decodeName(*program) : QString();
}

SystemdUserAgent::SystemdUserAgent(QString name)
    : SystemdUserAgent(std::move(name), ownExecutable(),
                       QStringLiteral("/bin/systemctl")) {}

SystemdUserAgent::SystemdUserAgent(QString name, QString executable,
                                   QString systemctl)
    : name_(std::move(name)),
      executable_(std::move(executable)),
      systemctl_(std::move(systemctl)) {}

QString SystemdUserAgent::timer() const {
  return name_ + QStringLiteral(".timer");
}

// For "/usr/bin/x" this is "/usr/share/orvanta/systemd". An executable that is not directly in a
// folder named "bin" has no unit folder, which makes the agent unavailable.
QString SystemdUserAgent::unitFolder() const {
  if (executable_.isEmpty()) return {};
  const QDir bin = QFileInfo(executable_).absoluteDir();
  if (bin.dirName() != QLatin1String("bin")) return {};
  return QDir::cleanPath(bin.absolutePath() +
                         QStringLiteral("/../share/orvanta/systemd"));
}

QCoro::Task<BackgroundAgentStatus> SystemdUserAgent::status() {
  const QString folder = unitFolder();
  if (folder.isEmpty()) co_return BackgroundAgentStatus::kUnavailable;
  const auto service = readUnitFile(folder + '/' + name_ + ".service");
  const auto timerFile = readUnitFile(folder + '/' + timer());
  if (!service || !timerFile) co_return BackgroundAgentStatus::kUnavailable;
  const QString program = execStartProgram(*service);
  const QString self = canonical(executable_);
  // The empty checks matter: canonical() gives "" for a missing file, so two missing files would
  // otherwise count as the same one.
  if (program.isEmpty() || self.isEmpty() || canonical(program) != self) {
    co_return BackgroundAgentStatus::kUnavailable;
  }
  const QFileInfo info(self);
  if (!info.isFile() || !info.isExecutable()) {
    co_return BackgroundAgentStatus::kUnavailable;
  }

  const Outcome outcome =
      co_await runProcess(systemctl_, userCommand("is-enabled", timer()));
  if (!outcome.started) co_return BackgroundAgentStatus::kUnavailable;
  // The printed word decides, not the exit code, because is-enabled also exits non-zero for a
  // timer that is merely disabled.
  const QByteArray state = outcome.output.split('\n').value(0).trimmed();
  if (state == "enabled") co_return BackgroundAgentStatus::kEnabled;
  // A timer only linked (its enable failed halfway) is switched off, and
  // switching it on again must stay possible.
  if (state == "disabled" || state == "linked" || state == "linked-runtime" ||
      state == "not-found") {
    co_return BackgroundAgentStatus::kDisabled;
  }
  // Older systemctl says nothing on standard output for a unit it does not
  // know.
  if (state.isEmpty() && outcome.exitCode != 0 &&
      outcome.error.contains("No such file or directory")) {
    co_return BackgroundAgentStatus::kDisabled;
  }
  // Any other state, such as "masked", ends here, and so does a timeout, whose output is empty and
  // whose error lacks the phrase above.
  co_return BackgroundAgentStatus::kUnavailable;
}

QCoro::Task<> SystemdUserAgent::registerAgent() {
  const QString folder = unitFolder();
  if (folder.isEmpty()) {
    throw core::Error(
        QStringLiteral("Background checks require the installed Orvanta app."));
  }
  const QString service = folder + '/' + name_ + ".service";
  // Linking comes first because the folder is outside systemd's search path, so enabling the timer
  // by name would not find it. If enabling then throws, the links remain and status() reads them
  // as disabled.
  co_await runSystemctl(systemctl_,
                        userCommand("link", service, folder + '/' + timer()));
  co_await runSystemctl(systemctl_, userCommand("enable", "--now", timer()));
}

// Needs no unit folder, so it still works when the executable has moved. Disabling also removes
// the timer's link, after which status() may see "not-found" and report disabled.
QCoro::Task<> SystemdUserAgent::unregisterAgent() {
  co_await runSystemctl(systemctl_, userCommand("disable", "--now", timer()));
}

}  // namespace orvanta::platform

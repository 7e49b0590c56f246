#include "engine/backend.h"

#include <fcntl.h>
#include <unistd.h>

#include <QProcess>
#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "core/errors.h"
#include "engine/backend_error.h"
#include "engine/process_events.h"

namespace orvanta::engine {
namespace {

BackendError lostConnection() {
  return BackendError(
      QStringLiteral("Orvanta lost its connection to Zorvil. Check the list "
                     "location and permissions, then refresh before trying "
                     "again."),
      0);
}

// Engines let go of and still running. Held here, reachable, until they exit:
// destroying a running QProcess would kill it.
std::set<QProcess*>& releasedEngines() {
  static auto* engines = new std::set<QProcess*>;
  return *engines;
}

// Closes both pipes, so the engine sees the end of its input and ends.
void release(QProcess* process) {
  process->closeWriteChannel();
  process->closeReadChannel(QProcess::StandardOutput);
  if (process->state() == QProcess::NotRunning) {
    delete process;
    return;
  }
  releasedEngines().insert(process);
  QObject::connect(process, &QProcess::finished, process, [process] {
    releasedEngines().erase(process);
    process->deleteLater();
  });
}

// The room asked for in the pipe of the engine's replies: the most an
// unprivileged process may ask for by default.
constexpr int kReplyPipeBytes = 1 << 20;

// Room kept after a reply for readers that look a little past its end
// (simdjson reads up to 64 bytes beyond), so the reply is never copied to
// add it.
constexpr qsizetype kReplySlack = 64;

// Reads what the engine has sent straight onto the end of `reply`: one copy
// out of the process's buffer, in a buffer that grows by doubling.
void appendAvailable(QProcess& process, qint64 available, QByteArray& reply) {
  const qsizetype size = reply.size();
  const qsizetype needed = size + static_cast<qsizetype>(available);
  if (reply.capacity() < needed + kReplySlack) {
    reply.reserve(std::max(needed + kReplySlack, 2 * reply.capacity()));
  }
  reply.resize(needed);
  const qint64 read = process.read(reply.data() + size, available);
  reply.resize(size + static_cast<qsizetype>(std::max<qint64>(read, 0)));
}

}  // namespace

QCoro::Task<> waitForReleasedEngines() {
  QObject anchor;  // resumptions die with this frame
  while (!releasedEngines().empty()) {
    co_await internal::NextProcessEvent(*releasedEngines().begin(), &anchor);
  }
}

struct ZorvilBackend::Helper {
  QProcess* process = nullptr;
  bool outputEnded = false;
  std::optional<QString> writeError;
};

ZorvilBackend::ZorvilBackend(LibraryLocation location, QString executable)
    : location_(std::move(location)), executable_(std::move(executable)) {}

ZorvilBackend::~ZorvilBackend() { detach(); }

QCoro::Task<> ZorvilBackend::startHelper() {
  auto guard = co_await mutex_.lock();
  co_await attach();
}

QCoro::Task<> ZorvilBackend::stopHelper() {
  auto guard = co_await mutex_.lock();
  detach();
}

QCoro::Task<QByteArray> ZorvilBackend::exchangeLine(QByteArray request) {
  auto guard = co_await mutex_.lock();
  co_return co_await exchangeHeld(std::move(request));
}

QCoro::Task<> ZorvilBackend::exclusive(HeldWork work) {
  auto guard = co_await mutex_.lock();
  HeldTransport held(
      [this](QByteArray request) { return exchangeHeld(std::move(request)); });
  co_await work(held);
}

void ZorvilBackend::detach() {
  if (!helper_) return;
  const std::unique_ptr<Helper> helper = std::move(helper_);
  QObject::disconnect(helper->process, nullptr, &anchor_, nullptr);
  release(helper->process);
}

QCoro::Task<> ZorvilBackend::attach() {
  if (helper_) {
    // The state of a child that exited is only updated when asked.
    helper_->process->waitForFinished(0);
    if (helper_->process->state() == QProcess::Running) co_return;
  }
  detach();
  location_.prepareLibrary();

  // No parent: a running engine must never be destroyed with its owner.
  auto process = std::make_unique<QProcess>();
  process->setProgram(executable_);
  process->setArguments({QStringLiteral("--stdio")});
  process->setProcessEnvironment(location_.environment);
  process->setStandardErrorFile(QProcess::nullDevice());
  // A snapshot reply runs to megabytes, which a pipe of the default 64 KiB
  // passes in hundreds of turns, each waking the app to read and the engine
  // to write again. Only advice: a refused size leaves the default.
  process->setChildProcessModifier(
      [] { (void)fcntl(STDOUT_FILENO, F_SETPIPE_SZ, kReplyPipeBytes); });
  process->start();
  while (process->state() == QProcess::Starting) {
    co_await internal::NextProcessEvent(process.get(), &anchor_);
  }
  if (process->error() == QProcess::FailedToStart) {
    throw core::Error(process->errorString());
  }

  helper_ = std::make_unique<Helper>();
  Helper* helper = helper_.get();
  helper->process = process.release();
  auto ended = [helper] { helper->outputEnded = true; };
  QObject::connect(helper->process, &QProcess::readChannelFinished, &anchor_,
                   ended);
  QObject::connect(helper->process, &QProcess::finished, &anchor_, ended);
  QObject::connect(helper->process, &QProcess::errorOccurred, &anchor_,
                   [helper](QProcess::ProcessError error) {
                     if (error == QProcess::WriteError && !helper->writeError) {
                       helper->writeError = helper->process->errorString();
                     }
                   });
}

QCoro::Task<QByteArray> ZorvilBackend::exchangeHeld(QByteArray request) {
  // A second line would be answered too, and every later reply would belong
  // to the wrong request.
  if (request.contains('\n')) {
    throw BackendError(
        QStringLiteral("Orvanta couldn’t send that request to Zorvil because "
                       "it spans more than one line."),
        0);
  }
  co_await attach();

  QProcess* process = helper_->process;
  // Two writes into the process's buffer: the request is not copied.
  if (process->write(request) != request.size() ||
      process->write("\n", 1) != 1) {
    const QString error = process->errorString();
    detach();
    throw core::Error(error);
  }

  QByteArray reply;
  while (true) {
    if (const qint64 available = process->bytesAvailable(); available > 0) {
      appendAvailable(*process, available, reply);
      // Only the last byte tells: the engine writes one line per request.
      if (!reply.isEmpty() && reply.back() == '\n') co_return reply;
      continue;
    }
    if (helper_->writeError) {
      const QString error = *helper_->writeError;
      detach();
      throw core::Error(error);
    }
    if (helper_->outputEnded || process->state() == QProcess::NotRunning) {
      detach();
      throw lostConnection();
    }
    co_await internal::NextProcessEvent(process, &anchor_);
  }
}

}  // namespace orvanta::engine

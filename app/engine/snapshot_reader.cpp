#include "engine/snapshot_reader.h"

#include <QString>
#include <exception>
#include <type_traits>
#include <utility>

#include "core/async.h"
#include "core/errors.h"
#include "engine/backend_error.h"
#include "engine/packet.h"

namespace orvanta::engine {
namespace {

constexpr int kAttempts = 3;

template <typename T>
using Result = SnapshotDecoder::Result<T>;

// Parses and decodes one reply line on the thread pool: a snapshot can be
// large, and the main thread never decodes one.
template <typename T>
QCoro::Task<Result<T>> decodeReply(QByteArray reply) {
  // Named: GCC 12 destroys a capturing lambda that is a temporary of a
  // co_await twice.
  auto decode = [reply = std::move(reply)]() mutable {
    if constexpr (std::is_same_v<T, LibrarySnapshot>) {
      return SnapshotDecoder::decodeSnapshotReply(std::move(reply));
    } else {
      return core::decodeJson<Result<T>>(parseJsonText(reply));
    }
  };
  co_return co_await core::runConcurrently(std::move(decode));
}

// A snapshot or history reply that can be used: status 200 with data and a
// store revision. Anything else is the reply's refusal.
template <typename T>
void requireUsable(const Result<T>& result) {
  const auto& body = result.body;
  if (result.status == 200 && body.data.has_value() && body.meta.has_value() &&
      body.meta->storeRevision.has_value()) {
    return;
  }
  QString message = QStringLiteral("Orvanta couldn’t read this library.");
  if (body.error.has_value() && body.error->message.has_value()) {
    message = QString::fromStdString(*body.error->message);
  }
  throw BackendError(std::move(message), result.status);
}

QCoro::Task<Result<SnapshotDecoder::Meta>> readMeta(PairTransport& held) {
  const QByteArray line = SnapshotDecoder::Read{"/api/v1/meta"}.line();
  co_return co_await decodeReply<SnapshotDecoder::Meta>(
      co_await held.exchangeLine(line));
}

// The capabilities of the meta document, or none when it cannot be had.
QCoro::Task<std::map<std::string, bool>> capabilities(PairTransport& held) {
  std::optional<Result<SnapshotDecoder::Meta>> meta;
  try {
    meta = co_await readMeta(held);
  } catch (const std::exception&) {
    co_return std::map<std::string, bool>{};
  }
  const auto& body = meta->body;
  if (meta->status != 200 || !body.data.has_value() || !body.meta.has_value() ||
      !body.meta->storeRevision.has_value()) {
    co_return std::map<std::string, bool>{};
  }
  co_return body.data->capabilities;
}

bool flag(const std::map<std::string, bool>& capabilities,
          const std::string& key) {
  const auto it = capabilities.find(key);
  return it != capabilities.end() && it->second;
}

QCoro::Task<> readHeld(PairTransport& held, std::string snapshotRoute,
                       bool allClosed, std::optional<LibrarySnapshot>* out) {
  const QByteArray snapshotLine =
      SnapshotDecoder::Read{"/api/v1/" + snapshotRoute}.line();
  const QByteArray historyLine =
      SnapshotDecoder::Read{"/api/v1/history"}.line();

  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // The history is asked for while the snapshot decodes on the pool: the
    // engine answers it in about the time a large snapshot takes to decode.
    // The snapshot's failures still come first, as when it was decoded
    // before the history was asked for.
    QCoro::Task<Result<LibrarySnapshot>> decoding =
        decodeReply<LibrarySnapshot>(co_await held.exchangeLine(snapshotLine));
    QByteArray historyReply;
    std::exception_ptr historyFailure;
    try {
      historyReply = co_await held.exchangeLine(historyLine);
    } catch (...) {
      historyFailure = std::current_exception();
    }
    Result<LibrarySnapshot> snapshot = co_await std::move(decoding);
    requireUsable(snapshot);
    if (historyFailure) std::rethrow_exception(historyFailure);
    Result<UndoLog> history =
        co_await decodeReply<UndoLog>(std::move(historyReply));
    requireUsable(history);

    // Another process may have written between the two reads.
    const std::string& s = *snapshot.body.meta->storeRevision;
    const std::string& h = *history.body.meta->storeRevision;
    const std::string& u = history.body.data->storeRevision;
    if (s != h || h != u) continue;

    const std::map<std::string, bool> caps = co_await capabilities(held);
    LibrarySnapshot result = std::move(*snapshot.body.data);
    result.history = std::move(*history.body.data);
    result.areaProjects = flag(caps, "area_projects");
    result.approveDelegate = flag(caps, "approve_delegate");
    result.namedAgents = flag(caps, "named_agents");
    result.closedLoaded = allClosed;
    out->emplace(std::move(result));
    co_return;
  }
  throw BackendError(
      QStringLiteral("The list changed while Orvanta was reading it. Refresh "
                     "to see the new version."),
      0);
}

}  // namespace

QByteArray SnapshotDecoder::Read::line() const {
  nlohmann::ordered_json request = nlohmann::ordered_json::object();
  request["path"] = path;
  request["method"] = method;
  const std::string text = core::writeJson(request);
  return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

std::string SnapshotDecoder::snapshotPath(bool includeArchive, bool allClosed) {
  std::string query;
  if (includeArchive) query += "archive=true";
  if (!allClosed) {
    if (!query.empty()) query += '&';
    query += "closed=today";
  }
  return query.empty() ? "snapshot" : "snapshot?" + query;
}

QCoro::Task<LibrarySnapshot> SnapshotDecoder::readSnapshot(
    PairTransport& transport, bool includeArchive, bool allClosed) {
  std::optional<LibrarySnapshot> result;
  const std::string route = snapshotPath(includeArchive, allClosed);
  // Named, for the same reason as in decodeReply.
  PairTransport::HeldWork work = [route, allClosed,
                                  out = &result](PairTransport& held) {
    return readHeld(held, route, allClosed, out);
  };
  co_await transport.exclusive(std::move(work));
  co_return std::move(*result);
}

}  // namespace orvanta::engine

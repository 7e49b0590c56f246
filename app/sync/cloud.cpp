/*
 * Sends GET, PUT and DELETE requests for one blob as coroutines and turns each answer into a
 * result or an exception. The three public operations only choose the method, body and conditions;
 * send builds the request, awaits the exchange and judges the answer. Success needs the exact
 * status for the method and, for GET and PUT, a matching ETag. Statuses that fit no such rule end
 * in refuse, which maps them to failure cases.
 */
#include "sync/cloud.h"

#include <utility>

#include "core/errors.h"
#include "sync/link_failure.h"
#include "sync/web_exchange.h"

namespace orvanta::sync {
namespace {

using Case = LinkFailure::Case;

[[noreturn]] void fail(Case failure) { throw LinkFailure(failure); }

// A status no rule of the method accepts.
[[noreturn]] void refuse(int status) {
  if (status == 412) fail(Case::busy);
  if (status == 413) fail(Case::limit);
  if (status == 404) fail(Case::missing);
  // For example, 503 becomes unavailable, while 401 or an unexpected 200 falls through to network.
  if (status == 429 || (status >= 500 && status <= 599)) {
    fail(Case::unavailable);
  }
  fail(Case::network);
}

// Whether the answer's "ETag" is `tag`, byte for byte.
bool tagged(const WebAnswer& answer, const std::string& tag) {
  const std::optional<QByteArray> etag = answer.header("ETag");
  return etag.has_value() && *etag == QByteArrayView(tag);
}

}  // namespace

bool isSafeEndpoint(const QUrl& endpoint) {
  if (!endpoint.isValid() || endpoint.host().isEmpty()) return false;
  const QString scheme = endpoint.scheme();
  if (scheme == QLatin1String("https")) return true;
  // The match is on the exact host text, so any other name or spelling of the local machine needs
  // https.
  const QString host = endpoint.host();
  return scheme == QLatin1String("http") &&
         (host == QLatin1String("127.0.0.1") || host == QLatin1String("::1") ||
          host == QLatin1String("localhost"));
}

OrvantaCloud::OrvantaCloud(core::Clock& clock, QUrl endpoint)
    : clock_(clock), endpoint_(std::move(endpoint)) {}

QCoro::Task<std::optional<QByteArray>> OrvantaCloud::fetch(
    PairKey key, std::optional<std::string> ifNoneMatch) {
  // Named arguments: GCC 12 can copy a `{}` temporary made inside a
  // co_await expression bit by bit, which frees what it owns twice.
  QByteArray method("GET");
  QByteArray body;
  co_return co_await send(std::move(method), std::move(key), std::move(body),
                          std::nullopt, std::move(ifNoneMatch));
}

QCoro::Task<> OrvantaCloud::put(QByteArray blob, PairKey key,
                                std::optional<std::string> ifMatch,
                                std::optional<std::string> ifNoneMatch) {
  QByteArray method("PUT");
  (void)co_await send(std::move(method), std::move(key), std::move(blob),
                      std::move(ifMatch), std::move(ifNoneMatch));
}

QCoro::Task<> OrvantaCloud::remove(PairKey key,
                                   std::optional<std::string> ifMatch) {
  QByteArray method("DELETE");
  QByteArray body;
  (void)co_await send(std::move(method), std::move(key), std::move(body),
                      std::move(ifMatch), std::nullopt);
}

QCoro::Task<std::optional<QByteArray>> OrvantaCloud::send(
    QByteArray method, PairKey key, QByteArray body,
    std::optional<std::string> ifMatch,
    std::optional<std::string> ifNoneMatch) {
  // Checked on each call, before the token is put into a header; the constructor accepts any
  // endpoint.
  if (!isSafeEndpoint(endpoint_)) fail(Case::network);
  const bool get = method == "GET";
  const bool put = method == "PUT";
  // The method is copied, not moved, because the DELETE check after the wait still reads it.
  WebRequest request{.method = method,
                     .url = endpoint_,
                     .timeLimit = kTimeLimit,
                     .bodyLimit = static_cast<qsizetype>(kSealedLimit),
                     .dataWait = kDataWait};
  request.headers.emplaceBack(
      "Authorization",
      "Bearer " + QByteArray::fromStdString(key.accessToken()));
  if (ifMatch.has_value()) {
    request.headers.emplaceBack("If-Match",
                                QByteArray::fromStdString(*ifMatch));
  }
  if (ifNoneMatch.has_value()) {
    request.headers.emplaceBack("If-None-Match",
                                QByteArray::fromStdString(*ifNoneMatch));
  }
  std::string sentTag;
  if (put) {
    // The tag must be taken before the body is moved into the request, as it is compared with the
    // answer's ETag later.
    sentTag = entityTag(body);
    request.headers.emplaceBack("Content-Type", "application/octet-stream");
    request.body = std::move(body);
  }

  WebAnswer answer = co_await exchange(clock_, std::move(request));

  using Ending = WebAnswer::Ending;
  // These endings fail before any status is read. A broken or oversized body matters only for a
  // 200 to a GET; a 412 that breaks off still reports busy.
  if (answer.ending == Ending::unanswered ||
      answer.ending == Ending::timedOut) {
    fail(Case::network);
  }
  // A 304 counts only if the caller sent a tag, and must repeat that tag. Without one it reaches
  // refuse and becomes network.
  if (get && answer.status == 304 && ifNoneMatch.has_value()) {
    if (!tagged(answer, *ifNoneMatch)) fail(Case::invalid);
    co_return std::nullopt;
  }
  if (get && answer.status == 200) {
    // Both endings are ruled out before hashing, so a partial body is reported as limit or a
    // download error, not as a tag mismatch.
    if (answer.ending == Ending::tooLarge) fail(Case::limit);
    if (answer.ending == Ending::broken) throw core::Error(answer.errorText);
    if (!tagged(answer, entityTag(answer.body))) fail(Case::invalid);
    co_return std::move(answer.body);
  }
  if (put && answer.status == 204) {
    // This throws although the service answered with success, so a failed put does not prove that
    // nothing was stored.
    if (!tagged(answer, sentTag)) fail(Case::invalid);
    co_return std::nullopt;
  }
  if (method == "DELETE" && answer.status == 204) co_return std::nullopt;
  refuse(answer.status);
}

}  // namespace orvanta::sync

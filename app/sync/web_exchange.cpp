/*
 * Runs one HTTP request as a coroutine and sorts its outcome into an ending. The reply's signal
 * handlers gather the body in a shared Transfer while the call is suspended on the reply. Size
 * limit, time limit and cancellation all work alike: they abort the reply, which resumes the call,
 * and flags or the token then tell why it stopped. The order of the checks after the resumption is
 * therefore what makes the ending right.
 */
#include "sync/web_exchange.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <memory>

#include "core/errors.h"

namespace orvanta::sync {
namespace {

// The manager, and the reply it owns, go at the event loop's next turn: the
// call may end inside one of the reply's signals.
struct DeleteLater {
  void operator()(QObject* object) const { object->deleteLater(); }
};

// What the reply's handlers and the time limit share with the call.
struct Transfer {
  QByteArray body;
  qsizetype limit = 0;
  bool tooLarge = false;
  bool timedOut = false;
};

// Cancels its token on every way out of the call, exceptions included, so the time limit does not
// sleep on after the answer.
struct StopOnExit {
  core::CancelToken token;
  ~StopOnExit() { token.cancel(); }
};

// Queued: aborting inside one of the reply's own signals is not safe.
void abortSoon(const QPointer<QNetworkReply>& reply) {
  if (reply) {
    QMetaObject::invokeMethod(reply.data(), &QNetworkReply::abort,
                              Qt::QueuedConnection);
  }
}

// The flag and the emptied body take effect at once, while the abort waits for the event loop.
// Data arriving in between finds `tooLarge` set and is not added.
void cutOff(Transfer& transfer, const QPointer<QNetworkReply>& reply) {
  transfer.tooLarge = true;
  transfer.body.clear();
  transfer.body.squeeze();
  abortSoon(reply);
}

QNetworkRequest networkRequest(const WebRequest& request) {
  QNetworkRequest out(request.url);
  out.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                   QNetworkRequest::ManualRedirectPolicy);
  out.setAttribute(QNetworkRequest::CookieLoadControlAttribute,
                   QNetworkRequest::Manual);
  out.setAttribute(QNetworkRequest::CookieSaveControlAttribute,
                   QNetworkRequest::Manual);
  out.setAttribute(QNetworkRequest::AuthenticationReuseAttribute,
                   QNetworkRequest::Manual);
  out.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                   QNetworkRequest::AlwaysNetwork);
  out.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  // This timeout is Qt's own and sets no flag in Transfer: when it strikes, the call ends as
  // `broken` if a status had arrived, else as `unanswered`.
  out.setTransferTimeout(static_cast<int>(request.dataWait.count()));
  for (const auto& [name, value] : request.headers) {
    out.setRawHeader(name, value);
  }
  return out;
}

QNetworkReply* send(QNetworkAccessManager& manager, const QNetworkRequest& out,
                    const WebRequest& request) {
  if (request.method == "GET") return manager.get(out);
  if (request.method == "DELETE") return manager.deleteResource(out);
  if (request.method == "PUT") return manager.put(out, request.body);
  if (request.method == "POST") return manager.post(out, request.body);
  return manager.sendCustomRequest(out, request.method, request.body);
}

// Whether the reply's error is the transfer's own rather than the one Qt
// derives from an HTTP status.
bool transferFailed(QNetworkReply::NetworkError error) {
  // Qt numbers connection and proxy errors below ContentAccessDenied (201) and those made from a
  // status from there up. A closed connection (2) is a failure of the transfer; a 404, as
  // ContentNotFoundError (203), is a complete answer. ProtocolFailure (399) lies in the upper
  // range and has to be named.
  return (error > QNetworkReply::NoError &&
          error < QNetworkReply::ContentAccessDenied) ||
         error == QNetworkReply::ProtocolFailure;
}

}  // namespace

std::optional<QByteArray> WebAnswer::header(QByteArrayView name) const {
  for (const auto& [key, value] : headers) {
    // The first match wins when a name occurs twice. A header with an empty value is still found,
    // unlike a missing one.
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  }
  return std::nullopt;
}

QCoro::Task<WebAnswer> exchange(core::Clock& clock, WebRequest request,
                                core::CancelToken token) {
  // Nothing is sent for a token that is already cancelled.
  token.throwIfCancelled();
  // Shared, because the manager and reply are deleted later than the call's frame and their
  // handlers may still hold it.
  auto transfer = std::make_shared<Transfer>();
  transfer->limit = request.bodyLimit;
  std::unique_ptr<QNetworkAccessManager, DeleteLater> manager(
      new QNetworkAccessManager);
  manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  const QPointer<QNetworkReply> reply =
      send(*manager, networkRequest(request), request);
  // Buffered in small steps, so an endless body is cut off without being
  // held.
  reply->setReadBufferSize(64 * 1024);
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply,
                   [reply, transfer] {
                     bool known = false;
                     const qlonglong length =
                         reply->header(QNetworkRequest::ContentLengthHeader)
                             .toLongLong(&known);
                     if (!known || transfer->tooLarge) return;
                     // With a limit of 1000, an announced length of 1200 is cut off before its
                     // body is gathered; 800 only reserves room. Reserving after the check keeps a
                     // huge announcement from claiming memory.
                     if (length > transfer->limit) {
                       cutOff(*transfer, reply);
                     } else {
                       transfer->body.reserve(length);
                     }
                   });
  QObject::connect(reply, &QIODevice::readyRead, reply, [reply, transfer] {
    if (transfer->tooLarge) return;
    // Added first, then counted: the body can pass the limit by one read before it is dropped. A
    // body of exactly the limit is kept. This count also covers answers that announce no length or
    // a wrong one.
    transfer->body += reply->readAll();
    if (transfer->body.size() > transfer->limit) cutOff(*transfer, reply);
  });
  // The limit covers the whole exchange; its sleep ends with the call.
  const StopOnExit limit;
  core::spawn(manager.get(),
              [&clock, reply, transfer, duration = request.timeLimit,
               stop = limit.token]() -> QCoro::Task<> {
                if (co_await clock.sleep(duration, stop) && reply) {
                  // Set before the abort, so that the resumed call can tell the time limit from a
                  // failed connection.
                  transfer->timedOut = true;
                  abortSoon(reply);
                }
              });
  // Cancelling only aborts the reply; the exception is thrown once the call has resumed.
  const auto cancelled = token.onCancel([reply] { abortSoon(reply); });

  co_await reply.data();

  // Cancellation comes before everything else, even an answer that had arrived whole.
  if (token.isCancelled()) throw core::Cancelled();
  WebAnswer answer;
  const QVariant status =
      reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (status.isValid()) {
    answer.status = status.toInt();
    answer.headers = reply->rawHeaderPairs();
  }
  if (!transfer->tooLarge) {
    // Takes what was still buffered when the reply finished. It may set `tooLarge`, so it must
    // come before the ending is chosen.
    transfer->body += reply->readAll();
    if (transfer->body.size() > transfer->limit) cutOff(*transfer, reply);
  }
  const QNetworkReply::NetworkError error = reply->error();
  // The two flags are asked first because their abort leaves an error on the reply, which would
  // otherwise pass for `broken` or `unanswered`.
  if (transfer->timedOut) {
    answer.ending = WebAnswer::Ending::timedOut;
  } else if (transfer->tooLarge) {
    answer.ending = WebAnswer::Ending::tooLarge;
  } else if (!status.isValid()) {
    answer.ending = WebAnswer::Ending::unanswered;
  } else if (transferFailed(error)) {
    answer.ending = WebAnswer::Ending::broken;
    answer.errorText = reply->errorString();
  } else {
    answer.ending = WebAnswer::Ending::complete;
    // Only a complete answer carries its body; status and headers are also filled for the other
    // endings once an answer has begun.
    answer.body = std::move(transfer->body);
  }
  co_return answer;
}

}  // namespace orvanta::sync

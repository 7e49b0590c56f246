/*
 * Serves HTTP/1.1 on a loopback port, driven by socket signals. accept() gives a new socket its
 * own buffer, readFrom() adds the bytes that arrive, takeRequest() cuts whole requests out of it,
 * answerFor() chooses the answer and send() writes it. The busy flag of a connection stops this
 * loop while an answer is held or stalled; later requests wait in the buffer, so answers leave in
 * the order of their requests. release() clears the flag and takes the loop up again.
 */
#include "testing/http_stand_in.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

namespace orvanta::testing {
namespace {

QByteArray reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Content Too Large";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

// Answers may spell their header names in any case, while those of a Request are already in lower
// case, so Request::header() compares exactly.
bool hasField(const HttpStandIn::Fields& fields, const QByteArray& name) {
  for (const auto& [key, value] : fields) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

}  // namespace

std::optional<QString> HttpStandIn::Request::queryValue(
    const QString& key) const {
  for (const auto& [k, v] : query) {
    if (k == key) return v;
  }
  return std::nullopt;
}

std::optional<QByteArray> HttpStandIn::Request::header(
    const QByteArray& name) const {
  for (const auto& [k, v] : headers) {
    if (k == name) return v;
  }
  return std::nullopt;
}

HttpStandIn::HttpStandIn(QObject* parent) : QObject(parent) {
  connect(&server_, &QTcpServer::newConnection, this, &HttpStandIn::accept);
  // Port 0 lets the system choose a free port; base() asks the server which one it got.
  server_.listen(QHostAddress::LocalHost, 0);
}

HttpStandIn::~HttpStandIn() {
  for (auto& [socket, connection] : connections_) {
    // abort() emits disconnected at once, and that slot erases from connections_, which would
    // break this loop; so the signals are cut first.
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
  }
}

QString HttpStandIn::base() const {
  return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort());
}

void HttpStandIn::answer(const QString& path, Answer answer) {
  answers_[path] = std::move(answer);
}

void HttpStandIn::setHandler(Handler handler) { handler_ = std::move(handler); }

void HttpStandIn::release() {
  // Sending and reading below can close a connection and erase its entry. The sockets are
  // therefore gathered first and each is looked up again before use.
  std::vector<QTcpSocket*> ready;
  for (auto& [socket, connection] : connections_) {
    if (connection.held.has_value()) ready.push_back(socket);
  }
  for (QTcpSocket* socket : ready) {
    auto found = connections_.find(socket);
    if (found == connections_.end()) continue;
    // The slot is emptied before readFrom() runs, because the next request may put its own held
    // answer there. That one waits for another release().
    Answer answer = std::move(*found->second.held);
    found->second.held.reset();
    // A body of unannounced length ends with the connection, so busy stays set and no further
    // request is answered on it.
    found->second.busy = !answer.announceLength;
    answer.delivery = Delivery::whole;
    send(socket, answer);
    // Serves requests that arrived while the answer was held; no new readyRead would come for
    // bytes already in the buffer.
    readFrom(socket);
  }
}

int HttpStandIn::heldAnswers() const {
  // A connection holds at most one answer, since busy stops it from taking the next request.
  int held = 0;
  for (const auto& [socket, connection] : connections_) {
    if (connection.held.has_value()) ++held;
  }
  return held;
}

void HttpStandIn::accept() {
  // One newConnection signal may stand for several waiting sockets, so all of them are taken.
  while (QTcpSocket* socket = server_.nextPendingConnection()) {
    ++opened_;
    connections_.emplace(socket, Connection{});
    connect(socket, &QTcpSocket::readyRead, this,
            [this, socket] { readFrom(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
      if (connections_.erase(socket) > 0) ++closed_;
      socket->deleteLater();
    });
  }
}

void HttpStandIn::readFrom(QTcpSocket* socket) {
  auto found = connections_.find(socket);
  if (found == connections_.end()) return;
  Connection& connection = found->second;
  connection.buffer += socket->readAll();
  while (!connection.busy) {
    bool bad = false;
    std::optional<Request> request = takeRequest(connection.buffer, bad);
    if (bad) {
      send(socket, Answer{.status = 400});
      // After a request that cannot be read, the start of the next one is unknown, so the
      // connection ends. The bad request is not recorded.
      socket->disconnectFromHost();
      return;
    }
    if (!request.has_value()) return;
    // Recorded before the answer is chosen, so requests() also shows those whose answer is held,
    // stalled or cut short.
    requests_.push_back(*request);
    Answer answer = answerFor(requests_.back());
    switch (answer.delivery) {
      case Delivery::whole:
        send(socket, answer);
        break;
      case Delivery::held:
        connection.busy = true;
        connection.held = std::move(answer);
        break;
      case Delivery::cutShort:
      case Delivery::stallAfterHeaders:
        // For a stall, busy stays set with nothing held: release() passes over the connection, and
        // it answers nothing more.
        connection.busy = true;
        send(socket, answer);
        break;
    }
    if (answer.delivery == Delivery::cutShort) {
      socket->disconnectFromHost();
      // The disconnect may already have erased the entry that connection refers to, so the loop
      // must not test busy again.
      return;
    }
    // send() closes the connection after a body of unannounced length.
    if (answer.delivery == Delivery::whole && !answer.announceLength) return;
  }
}

// Takes bytes from the buffer only once the request is whole; until then it is parsed from the
// start again each time more bytes arrive.
std::optional<HttpStandIn::Request> HttpStandIn::takeRequest(QByteArray& buffer,
                                                             bool& bad) {
  const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
  if (headEnd < 0) return std::nullopt;
  const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
  const QList<QByteArray> requestLine = lines.front().trimmed().split(' ');
  if (requestLine.size() != 3) {
    bad = true;
    return std::nullopt;
  }
  Request request;
  request.method = requestLine[0];
  const QByteArray& target = requestLine[1];
  // The target is split before it is decoded, so an encoded "%3F" stays in the path. "/a%20b?x=1"
  // gives the path "/a b" and the query item x with the value "1".
  const qsizetype mark = target.indexOf('?');
  request.path =
      QUrl::fromPercentEncoding(target.left(mark < 0 ? target.size() : mark));
  if (mark >= 0) {
    request.query = QUrlQuery(QString::fromLatin1(target.mid(mark + 1)))
                        .queryItems(QUrl::FullyDecoded);
  }
  // Stays 0 without a Content-Length, and the request then ends at its empty line.
  qsizetype length = 0;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) {
      bad = true;
      return std::nullopt;
    }
    QByteArray name = line.left(colon).trimmed().toLower();
    QByteArray value = line.mid(colon + 1).trimmed();
    if (name == "content-length") length = value.toLongLong();
    if (name == "transfer-encoding") bad = true;  // not needed by any client
    request.headers.append({std::move(name), std::move(value)});
  }
  if (bad) return std::nullopt;
  const qsizetype bodyStart = headEnd + 4;
  // With a length of 10 and 6 bytes there, this waits for 4 more.
  if (buffer.size() - bodyStart < length) return std::nullopt;
  request.body = buffer.mid(bodyStart, length);
  // Bytes after the body belong to the next request and stay.
  buffer.remove(0, bodyStart + length);
  return request;
}

HttpStandIn::Answer HttpStandIn::answerFor(const Request& request) {
  if (handler_) {
    if (std::optional<Answer> answer = handler_(request)) return *answer;
  }
  const auto found = answers_.find(request.path);
  if (found != answers_.end()) return found->second;
  return Answer{.status = 404, .body = "not found"};
}

void HttpStandIn::send(QTcpSocket* socket, const Answer& answer) {
  QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' +
                    reason(answer.status) + "\r\n";
  // HTTP gives these statuses no body; a client would read one as the start of the next answer.
  const bool bodyless =
      answer.status == 204 || answer.status == 304 || answer.status < 200;
  if (!bodyless && !answer.announceLength) {
    head += "Connection: close\r\n";
  } else if (!bodyless) {
    // Announces the full size for a cut answer too: with a body of 10 bytes the client is promised
    // 10 and gets 5.
    head +=
        "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
  }
  if (!bodyless) {
    if (!hasField(answer.headers, "content-type")) {
      head += "Content-Type: application/json\r\n";
    }
  }
  for (const auto& [name, value] : answer.headers) {
    head += name + ": " + value + "\r\n";
  }
  head += "\r\n";
  socket->write(head);
  if (bodyless || answer.delivery == Delivery::stallAfterHeaders) return;
  if (answer.delivery == Delivery::cutShort) {
    socket->write(answer.body.left(answer.body.size() / 2));
    socket->flush();
    return;
  }
  socket->write(answer.body);
  // Qt sends the bytes still waiting before it closes, and the close marks the end of the body.
  if (!answer.announceLength) socket->disconnectFromHost();
}

}  // namespace orvanta::testing

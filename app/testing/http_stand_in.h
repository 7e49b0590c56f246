#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QTcpSocket;

namespace orvanta::testing {

// A loopback HTTP/1.1 server for tests of the app's web clients: it listens
// on 127.0.0.1 at a free port and answers from a script, so no test reaches
// the network. Lives on the main thread; it serves while the event loop
// turns (runTask, waitUntil).
class HttpStandIn : public QObject {
  Q_OBJECT

 public:
  using Fields = QList<std::pair<QByteArray, QByteArray>>;

  struct Request {
    QByteArray method;
    QString path;                              // percent-decoded
    QList<std::pair<QString, QString>> query;  // decoded, in order
    Fields headers;                            // names in lower case
    QByteArray body;

    // The value of the first query item `key`, or none.
    [[nodiscard]] std::optional<QString> queryValue(const QString& key) const;
    // The value of header `name` (lower case), or none.
    [[nodiscard]] std::optional<QByteArray> header(
        const QByteArray& name) const;
  };

  enum class Delivery {
    whole,              // at once
    held,               // once release() is called
    cutShort,           // headers and half the body, then the connection closes
    stallAfterHeaders,  // headers, then nothing more
  };

  struct Answer {
    int status = 200;
    QByteArray body{};
    Fields headers{};  // Content-Length is added; Content-Type defaults to JSON
    Delivery delivery = Delivery::whole;
    // Without it the answer has no Content-Length: its body ends when the
    // stand-in closes the connection.
    bool announceLength = true;
  };

  // Makes the answer to a request; none falls back on the scripted answers.
  using Handler = std::function<std::optional<Answer>(const Request&)>;

  explicit HttpStandIn(QObject* parent = nullptr);
  ~HttpStandIn() override;

  // Whether the server listens; false only when no port could be had.
  [[nodiscard]] bool listening() const { return server_.isListening(); }
  // "http://127.0.0.1:<port>".
  [[nodiscard]] QString base() const;

  // The answer to every request of `path` from now on. A path without one
  // is answered 404.
  void answer(const QString& path, Answer answer);
  void setHandler(Handler handler);
  // Sends the held answers.
  void release();

  [[nodiscard]] const std::vector<Request>& requests() const {
    return requests_;
  }
  [[nodiscard]] int heldAnswers() const;
  [[nodiscard]] int connectionsOpened() const { return opened_; }
  // Connections the client closed or that the stand-in ended.
  [[nodiscard]] int connectionsClosed() const { return closed_; }

 private:
  struct Connection {
    QByteArray buffer;
    bool busy = false;  // an answer is held or stalled
    std::optional<Answer> held;
  };

  void accept();
  void readFrom(QTcpSocket* socket);
  // The next whole request in `buffer`, taken out of it; none while
  // incomplete. Sets `bad` for a request it cannot read.
  std::optional<Request> takeRequest(QByteArray& buffer, bool& bad);
  Answer answerFor(const Request& request);
  void send(QTcpSocket* socket, const Answer& answer);

  QTcpServer server_;
  std::map<QTcpSocket*, Connection> connections_;
  std::map<QString, Answer> answers_;
  Handler handler_;
  std::vector<Request> requests_;
  int opened_ = 0;
  int closed_ = 0;
};

}  // namespace orvanta::testing

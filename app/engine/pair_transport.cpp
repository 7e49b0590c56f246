/*
 * Builds a route request as one line of JSON, passes it to the transport's exchangeLine and parses
 * the reply into a Packet. Errors from any of these steps reach whoever awaits the task.
 */
#include "engine/pair_transport.h"

#include <string>
#include <utility>

#include "core/json.h"

namespace orvanta::engine {

QByteArray routeRequestLine(const QString& path, const QString& method,
                            std::optional<nlohmann::ordered_json> body,
                            const std::optional<QString>& ifMatch,
                            const std::optional<QString>& ifNoneMatch) {
  // The ordered object keeps its members in the order they are added here, so the line's text is
  // predictable.
  nlohmann::ordered_json request = nlohmann::ordered_json::object();
  request["path"] = (QStringLiteral("/api/v1") + path).toStdString();
  request["method"] = method.toStdString();
  if (body) request["body"] = std::move(*body);
  if (ifMatch) request["if_match"] = ifMatch->toStdString();
  if (ifNoneMatch) request["if_none_match"] = ifNoneMatch->toStdString();
  const std::string line = core::writeJson(request);
  return QByteArray(line.data(), static_cast<qsizetype>(line.size()));
}

// The parameters are taken by value so that the coroutine owns them while it is suspended.
QCoro::Task<Packet> PairTransport::sendRequest(
    QString path, QString method, std::optional<nlohmann::ordered_json> body,
    std::optional<QString> ifMatch, std::optional<QString> ifNoneMatch) {
  QByteArray line =
      routeRequestLine(path, method, std::move(body), ifMatch, ifNoneMatch);
  const QByteArray reply = co_await exchangeLine(std::move(line));
  co_return parsePacket(reply);
}

}  // namespace orvanta::engine

#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "engine/packet.h"

namespace orvanta::engine {

// The line link to the engine: one request line out, one reply line back,
// one exchange at a time.
class PairTransport {
 public:
  // Work that holds the connection; its exchanges go through `held`.
  using HeldWork = std::function<QCoro::Task<>(PairTransport& held)>;

  virtual ~PairTransport() = default;

  // Writes `request` and a newline; answers the reply line, newline included.
  // `request` must hold no raw newline.
  [[nodiscard]] virtual QCoro::Task<QByteArray> exchangeLine(
      QByteArray request) = 0;

  // Runs `work` holding the connection: the exchanges it makes through the
  // transport it is given follow each other with no other caller's between.
  [[nodiscard]] virtual QCoro::Task<> exclusive(HeldWork work) = 0;

  // A route request: `path` is under "/api/v1" and begins with "/". Members
  // that are not given are left out. Answers the reply's Packet or throws
  // the BackendError composed from it.
  [[nodiscard]] QCoro::Task<Packet> sendRequest(
      QString path, QString method,
      std::optional<nlohmann::ordered_json> body = std::nullopt,
      std::optional<QString> ifMatch = std::nullopt,
      std::optional<QString> ifNoneMatch = std::nullopt);
};

// The request line of a route request, without its newline. Throws
// core::Error when `body` cannot be written as JSON.
[[nodiscard]] QByteArray routeRequestLine(
    const QString& path, const QString& method,
    std::optional<nlohmann::ordered_json> body,
    const std::optional<QString>& ifMatch,
    const std::optional<QString>& ifNoneMatch);

// The transport that exclusive work is given: the connection is held already,
// so its exchanges go straight through.
class HeldTransport final : public PairTransport {
 public:
  using Exchange = std::function<QCoro::Task<QByteArray>(QByteArray)>;
  explicit HeldTransport(Exchange exchange) : exchange_(std::move(exchange)) {}

  QCoro::Task<QByteArray> exchangeLine(QByteArray request) override {
    co_return co_await exchange_(std::move(request));
  }
  QCoro::Task<> exclusive(HeldWork work) override { co_await work(*this); }

 private:
  Exchange exchange_;
};

}  // namespace orvanta::engine

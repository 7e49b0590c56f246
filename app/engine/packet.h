#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>

namespace orvanta::engine {

// One successful engine reply in handy form. A member of the reply that is
// absent or of another kind gives the empty value of its field.
struct Packet {
  nlohmann::json data{};  // body.data; null when there is none
  std::optional<QString> revision{};
  std::optional<QString> etag{};
  std::optional<QString> rolledTo{};
  std::optional<bool> changed{};
  QStringList touchedIDs{};
  QStringList skippedSteps{};
  bool unchanged = false;  // the reply was 304

  friend bool operator==(const Packet&, const Packet&) = default;
};

// Reads one reply line of the engine (its newline included): a Packet for a
// success (200-299 or 304), else throws the BackendError composed for the
// user. Text that is not JSON throws core::Error.
[[nodiscard]] Packet parsePacket(const QByteArray& reply);

// Parses JSON text whose top level is an object or an array; surrounding
// white space is allowed. Throws core::Error when it is not such a text.
[[nodiscard]] nlohmann::json parseJsonText(const QByteArray& text);

}  // namespace orvanta::engine

#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/json.h"
#include "engine/pair_transport.h"
#include "engine/snapshot.h"

namespace orvanta::engine {

// Reads the whole library: the snapshot, the head of the undo history and the
// engine's capabilities, consistent with each other. No instances.
class SnapshotDecoder {
 public:
  SnapshotDecoder() = delete;

  // One request line: exactly a path and a method.
  struct Read {
    std::string path;  // "/api/v1/" and the route, with its query
    std::string method = "GET";

    // The compact JSON line, without its newline.
    [[nodiscard]] QByteArray line() const;
  };

  // One reply line, its data read as T.
  template <typename T>
  struct Result {
    struct Metadata {
      std::optional<std::string> storeRevision;

      [[nodiscard]] static Metadata fromJson(const nlohmann::json& v) {
        return {core::optional<std::string>(v, "store_revision")};
      }
    };

    struct Failure {
      std::optional<std::string> message;

      [[nodiscard]] static Failure fromJson(const nlohmann::json& v) {
        return {core::optional<std::string>(v, "message")};
      }
    };

    // The engine's response document.
    struct Envelope {
      std::optional<T> data;
      std::optional<Metadata> meta;
      std::optional<Failure> error;

      [[nodiscard]] static Envelope fromJson(const nlohmann::json& v) {
        Envelope envelope;
        envelope.data = core::optional<T>(v, "data");
        envelope.meta = core::optional<Metadata>(v, "meta");
        envelope.error = core::optional<Failure>(v, "error");
        return envelope;
      }
    };

    // Statuses beyond the range of int are not statuses at all: they fail
    // to decode.
    int status = 0;
    Envelope body;

    [[nodiscard]] static Result fromJson(const nlohmann::json& v) {
      Result result;
      result.status = core::required<int>(v, "status");
      result.body = core::required<Envelope>(v, "body");
      return result;
    }
  };

  // The engine's meta document as far as the reader needs it.
  struct Meta {
    std::map<std::string, bool> capabilities;

    [[nodiscard]] static Meta fromJson(const nlohmann::json& v) {
      return {core::required<std::map<std::string, bool>>(v, "capabilities")};
    }
  };

  // The reply line of a snapshot read, decoded straight from its text with
  // simdjson: the results and the errors of parsing it whole with
  // parseJsonText and decoding Result<LibrarySnapshot> from that, which it
  // falls back on for any text it does not take. Throws what that throws.
  [[nodiscard]] static Result<LibrarySnapshot> decodeSnapshotReply(
      QByteArray reply);
  // The same through the parsed document alone.
  [[nodiscard]] static Result<LibrarySnapshot> decodeSnapshotReplySlowly(
      const QByteArray& reply);
  // The simdjson reading alone: none where it leaves the text to the parsed
  // path (anything the strict decoder would refuse, and numbers simdjson
  // does not take). Never throws.
  [[nodiscard]] static std::optional<Result<LibrarySnapshot>>
  readSnapshotReplyText(QByteArray reply);

  // The snapshot route under "/api/v1/": "snapshot", with "archive=true"
  // and then "closed=today" as asked.
  [[nodiscard]] static std::string snapshotPath(bool includeArchive,
                                                bool allClosed);

  // Reads snapshot and history until their store revisions agree (three
  // pairs at most), then the meta document, all inside one exclusive
  // section of `transport`. Replies are decoded on the thread pool. Throws
  // BackendError for an engine refusal or a library that kept changing,
  // and passes on failures of the connection and of decoding. A failed meta
  // read only leaves the capability flags false.
  [[nodiscard]] static QCoro::Task<LibrarySnapshot> readSnapshot(
      PairTransport& transport, bool includeArchive, bool allClosed);
};

}  // namespace orvanta::engine

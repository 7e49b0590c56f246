#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "engine/pair_transport.h"
#include "sync/link_failure.h"
#include "sync/pair_key.h"
#include "synclink/rejoin_review.h"

// The engine's sync frames: export, three-way merge, rejoin review, join,
// restore and the reconnect record, each one request line through the
// engine connection. A refusal is the LinkFailure its status and code map
// to; a reply that does not read is core::DecodingError; the connection's
// own failures pass on unchanged. Call on the main thread; the connection
// serialises its callers.
namespace orvanta::synclink {

// A joined library and the engine's record of the join (none when absent).
struct Joined {
  sync::LibraryPair pair;
  std::optional<std::string> rejoin;
};

class SyncWire {
 public:
  // A frame this long or longer is refused (limit) and not sent.
  static constexpr std::size_t kFrameLimit = 33'554'432;

  // `transport` must outlive the wire.
  explicit SyncWire(engine::PairTransport& transport) : transport_(transport) {}

  // The device library; `base` is the last shared pair.
  [[nodiscard]] QCoro::Task<sync::LibraryPair> exportLibrary(
      std::optional<sync::LibraryPair> base);
  // The device library merged three ways; `ifMatch` is its store revision,
  // `base` the last shared pair or none on a fresh link.
  [[nodiscard]] QCoro::Task<sync::LibraryPair> merge(
      std::optional<sync::LibraryPair> base, sync::LibraryPair remote,
      std::string ifMatch);
  [[nodiscard]] QCoro::Task<RejoinReview> review(
      sync::LibraryPair remote, SideChoices choices,
      std::optional<RejoinSide> prefer,
      std::optional<std::vector<std::string>> detail);
  [[nodiscard]] QCoro::Task<Joined> join(sync::LibraryPair remote,
                                         std::optional<SideChoices> choices,
                                         std::optional<RejoinSide> prefer,
                                         std::string token,
                                         std::string ifMatch);
  // Undoes the join of record `rejoin`; `ifMatch` is its target revision.
  [[nodiscard]] QCoro::Task<sync::LibraryPair> restore(std::string rejoin,
                                                       std::string ifMatch);
  // The last reconnect, or none when the engine keeps none.
  [[nodiscard]] QCoro::Task<std::optional<RejoinRecovery>> recovery();

 private:
  struct Reply;
  [[nodiscard]] QCoro::Task<Reply> exchange(QByteArray frame);

  engine::PairTransport& transport_;
};

// The case of an engine refusal with `status` and `code`.
[[nodiscard]] sync::LinkFailure::Case refusalCase(
    int status, const std::optional<std::string>& code);

}  // namespace orvanta::synclink

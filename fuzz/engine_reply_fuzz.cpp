// The app's decoders of engine replies: a reply line read as a Packet, and
// as a snapshot reply straight from its text, which must answer as the
// parsed path does (an equal reply or the same failure).
#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "core/errors.h"
#include "engine/packet.h"
#include "engine/snapshot_reader.h"

namespace {

using orvanta::engine::SnapshotDecoder;
using Reply = SnapshotDecoder::Result<orvanta::engine::LibrarySnapshot>;

// The failure's kind and text, or none for a reply.
std::optional<std::string> failureOf(const QByteArray& line, bool fast,
                                     std::optional<Reply>& reply) {
  try {
    reply = fast ? SnapshotDecoder::decodeSnapshotReply(line)
                 : SnapshotDecoder::decodeSnapshotReplySlowly(line);
    return std::nullopt;
  } catch (const orvanta::core::DecodingError& e) {
    return "decoding " + e.path() + " " + e.description().toStdString();
  } catch (const orvanta::core::Error& e) {
    return "error " + e.description().toStdString();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const QByteArray line(reinterpret_cast<const char*>(data),
                        static_cast<qsizetype>(size));
  try {
    (void)orvanta::engine::parsePacket(line);
  } catch (const orvanta::core::Error&) {
  }

  std::optional<Reply> fast;
  std::optional<Reply> slow;
  const std::optional<std::string> fastFailure = failureOf(line, true, fast);
  const std::optional<std::string> slowFailure = failureOf(line, false, slow);
  if (fastFailure != slowFailure || fast.has_value() != slow.has_value()) {
    std::abort();
  }
  if (fast && (fast->status != slow->status ||
               fast->body.data.has_value() != slow->body.data.has_value() ||
               (fast->body.data &&
                !(fast->body.data->items() == slow->body.data->items())))) {
    std::abort();
  }
  return 0;
}

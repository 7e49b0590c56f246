/*
 * Reads the library, skipping the full read when the engine reports it unchanged, and handles the
 * checklist migration's reply and notice. readLibrary runs readHeld inside one exclusive section
 * of the transport; the snapshot comes back through a pointer to a local, which stays empty when
 * nothing changed.
 */
#include "workspace/library_read.h"

#include <utility>

#include "core/json.h"
#include "engine/packet.h"
#include "engine/snapshot_reader.h"

namespace orvanta::workspace {
namespace {

// The held part of readLibrary; a plain function so that its arguments live
// in its own frame.
QCoro::Task<> readHeld(engine::PairTransport& held,
                       std::optional<std::string> token, bool archive,
                       bool closed,
                       std::optional<engine::LibrarySnapshot>* out) {
  if (token.has_value()) {
    const engine::Packet meta = co_await held.sendRequest(
        QStringLiteral("/meta"), QStringLiteral("GET"), std::nullopt,
        std::nullopt, QString::fromStdString(*token));
    if (meta.unchanged) co_return;
  }
  *out = co_await engine::SnapshotDecoder::readSnapshot(held, archive, closed);
}

}  // namespace

QCoro::Task<std::optional<engine::LibrarySnapshot>> readLibrary(
    engine::PairTransport& transport, std::optional<std::string> token,
    bool archive, bool closed) {
  std::optional<engine::LibrarySnapshot> result;
  engine::PairTransport::HeldWork work =
      [token = std::move(token), archive, closed,
       out = &result](engine::PairTransport& held) {
        return readHeld(held, token, archive, closed, out);
      };
  // Waiting here keeps `result` alive in this frame while the work writes through its pointer.
  co_await transport.exclusive(std::move(work));
  co_return result;
}

Moved Moved::fromJson(const nlohmann::json& value) {
  return {core::required<std::vector<std::string>>(value, "migrated_ids"),
          core::required<std::vector<std::string>>(value, "skipped_ids")};
}

// A count of 1 gives "1 task keeps its checklist in notes"; every other count, 0 included, takes
// the plural, as in "2 tasks keep their checklist in notes".
std::string skippedChecklistsNotice(std::size_t count) {
  return std::to_string(count) +
         (count == 1 ? " task keeps its" : " tasks keep their") +
         " checklist in notes: a line is too long or there are more than "
         "500. Shorten them and reopen Orvanta.";
}

}  // namespace orvanta::workspace

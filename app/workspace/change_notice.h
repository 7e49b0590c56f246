#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/item.h"
#include "engine/packet.h"
#include "engine/snapshot.h"

// What the change notice says after a write and after a completion. Pure
// functions, any thread; none fails.
namespace orvanta::workspace {

struct ChangeNotice {
  std::optional<std::string> text;
  std::optional<std::string> undoRevision;
  friend bool operator==(const ChangeNotice&, const ChangeNotice&) = default;
};

// The notice of the common write `method` `path` answered by `reply`:
// `before` and `after` are the store revisions of the snapshots before the
// write and after its re-read, `notice` the caller's text. A write that
// changed nothing says "No changes"; a rolled repeat says "Next occurrence
// · " and its day. Undo is offered for creations, archive sweeps and
// restores and replies that say they changed something, and only while the
// re-read revision is the reply's.
[[nodiscard]] ChangeNotice writeNotice(std::string_view method,
                                       std::string_view path,
                                       const engine::Packet& reply,
                                       const std::optional<std::string>& before,
                                       const std::optional<std::string>& after,
                                       std::string_view today,
                                       std::optional<std::string> notice);

// The text of a completion of `completed` that changed something, and the
// task to select next: the next chain step's start, the follow-ups added
// (with the steps already open), the next occurrence, else "Completed".
// `library` is the re-read snapshot.
struct CompletionNotice {
  std::string text;
  std::optional<std::string> successor;
  friend bool operator==(const CompletionNotice&,
                         const CompletionNotice&) = default;
};
[[nodiscard]] CompletionNotice completionNotice(
    const engine::Item& completed, const engine::Packet& reply,
    const engine::LibrarySnapshot& library);

}  // namespace orvanta::workspace

#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/item.h"
#include "engine/snapshot.h"

// What the inspector of one task shows, as plain values: the header's
// label, the lines under the title, the link rows, the detail rows and when
// the proposal's decisions leave the content for the bottom bar. Pure
// functions of the task and the snapshot; any thread.
namespace orvanta::items {

// "Archive", "Proposal", else the state's label ("To Do", "Next Action"...).
[[nodiscard]] std::string panelLabel(const engine::Item& item);

// "Proposed by <name>", then " · Agent" or " · Person" when known.
[[nodiscard]] std::optional<std::string> proposerLine(const engine::Item& item);

// "Archived <day>" and "Added <day>", each against `today`.
[[nodiscard]] std::optional<std::string> archivedLine(const engine::Item& item,
                                                      std::string_view today);
[[nodiscard]] std::optional<std::string> addedLine(const engine::Item& item,
                                                   std::string_view today);

// The notes split into paragraphs; empty without notes.
[[nodiscard]] std::vector<std::string> noteParagraphs(const engine::Item& item);

// A link the panel can open: only http and https (the scheme compared
// lower-cased), in the stored order.
struct LinkRow {
  std::string url;
  std::string label;  // the link's label, else its address

  friend bool operator==(const LinkRow&, const LinkRow&) = default;
};
[[nodiscard]] std::vector<LinkRow> linkRows(const engine::Item& item);

// The sequence button: "Next · " and the next step's title ("Next task"
// when it is not in `library`) for an active step, else "Waiting for
// previous step". Only for a task in a sequence.
[[nodiscard]] std::string sequenceLabel(const engine::Item& item,
                                        const engine::LibrarySnapshot& library);

// The details under the divider, in order; rows without a value are left
// out. The reminders row has no text: its control comes from elsewhere.
struct DetailRow {
  enum class Kind {
    kPlace,
    kPriority,
    kStart,
    kDue,
    kRepeat,
    kLead,
    kReminders,
    kAvailability,
    kContexts,
    kTags,
    kDelegation,
  };
  Kind kind;
  std::string symbol;
  std::string text;
  std::optional<std::string> note;     // a delegation's note, a line of its own
  std::optional<std::string> workRef;  // a delegation's work, with "link"

  friend bool operator==(const DetailRow&, const DetailRow&) = default;
};
[[nodiscard]] std::vector<DetailRow> detailRows(
    const engine::Item& item, const engine::LibrarySnapshot& library);

// "on_hold" → "On Hold": underscores as spaces, each word capitalised.
[[nodiscard]] std::string availabilityText(std::string_view reason);

// Whether the task is open: not DONE, CANCELLED or PROPOSED.
[[nodiscard]] bool isOpen(const engine::Item& item);
// The When menu and the delegation button: an open task outside a
// sequence, without a weather hold.
[[nodiscard]] bool showsWhenRow(const engine::Item& item);
// "Delegation…" for a delegated task, else "Delegate…".
[[nodiscard]] std::string delegateTitle(const engine::Item& item);

// The bar's rule after a measurement: the new value of `overflowing`, or
// none when it stays (not a proposal, no visible height yet, or the same
// answer). Heights in points; while overflowing the inline buttons are
// missing from `content`, so 30 × `zoom` is added back.
[[nodiscard]] std::optional<bool> overflowAfterMeasure(const engine::Item& item,
                                                       double content,
                                                       double viewport,
                                                       bool overflowing,
                                                       double zoom);

}  // namespace orvanta::items
